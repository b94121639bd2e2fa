/*
 * Reports true only on x86-64 processors that have both AVX2 and POPCNT.
 */
#include "src/scroll/stitch_cpu.h"

namespace varnel::stitch {

bool has_avx2() {
#if defined(__x86_64__)
  static const bool yes = [] {
    // Must precede __builtin_cpu_supports when running before constructors.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("popcnt") != 0;
  }();
  return yes;
#else
  return false;
#endif
}

}  // namespace varnel::stitch
