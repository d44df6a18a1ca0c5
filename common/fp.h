// Floating-point checks shared by every library: results are fixed to the last
// bit only when float and double operations round to their own type.
#pragma once
#include <cfloat>

static_assert(FLT_EVAL_METHOD == 0,
              "float and double arithmetic must not be evaluated in a wider type (use SSE2, not x87)");
#if defined(__FAST_MATH__)
#error "fast-math changes results; build without it"
#endif
