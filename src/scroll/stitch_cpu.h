#pragma once
// What the processor offers the stitcher's vector paths. Internal to the stitcher's modules.

namespace varnel::stitch {

// Whether the AVX2 paths (which also count bits with POPCNT) may run here. Asked once, after the processor's
// features are known: a namespace-scope constant could be made before.
bool has_avx2();

}  // namespace varnel::stitch
