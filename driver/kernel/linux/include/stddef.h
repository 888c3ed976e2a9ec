/* See stdint.h beside this file. */
#ifndef QUORL_SHIM_STDDEF_H
#define QUORL_SHIM_STDDEF_H
#include <linux/types.h>
#include <linux/stddef.h>
#endif
