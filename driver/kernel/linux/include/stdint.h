/*
 * The seam header includes <stdint.h>; inside the kernel the fixed-width
 * types come from the kernel's own type header, which the compiler's
 * freestanding header would clash with.
 */
#ifndef QUORL_SHIM_STDINT_H
#define QUORL_SHIM_STDINT_H
#include <linux/types.h>
#endif
