// The LTTng-UST peer of an openat exit record: one tracepoint with the
// seven values the module's record carries (result, directory descriptor,
// path, flags, mode, device, inode), for probe_peer_bench.cpp. The header
// is read several times by LTTng-UST's macros, hence no #pragma once.
#undef LTTNG_UST_TRACEPOINT_PROVIDER
#define LTTNG_UST_TRACEPOINT_PROVIDER quorl_peer

#undef LTTNG_UST_TRACEPOINT_INCLUDE
#define LTTNG_UST_TRACEPOINT_INCLUDE "lttng_ust_provider.h"

#if !defined(QUORL_LTTNG_UST_PROVIDER_H) || defined(LTTNG_UST_TRACEPOINT_HEADER_MULTI_READ)
#define QUORL_LTTNG_UST_PROVIDER_H

#include <lttng/tracepoint.h>
#include <stdint.h>

LTTNG_UST_TRACEPOINT_EVENT(
    quorl_peer, openat_exit,
    LTTNG_UST_TP_ARGS(int64_t, fd, int64_t, dirfd, const char*, name, uint32_t, flags,
                      uint32_t, mode, uint32_t, dev, uint64_t, ino),
    LTTNG_UST_TP_FIELDS(
        lttng_ust_field_integer(int64_t, fd, fd)
        lttng_ust_field_integer(int64_t, dirfd, dirfd)
        lttng_ust_field_string(name, name)
        lttng_ust_field_integer(uint32_t, flags, flags)
        lttng_ust_field_integer(uint32_t, mode, mode)
        lttng_ust_field_integer(uint32_t, dev, dev)
        lttng_ust_field_integer(uint64_t, ino, ino)))

#endif

#include <lttng/tracepoint-event.h>
