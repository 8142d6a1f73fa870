// canceller_avx.cpp - the canceller's block loop compiled for AVX (the same operations in the
// same order as the baseline, in the shorter three-operand encoding), called only on processors
// that have it.
#include "effects/simd.h"

#if TUVO_WIDE_SIMD
#include "effects/canceller_kernels.h"

namespace tuvo {

void CancelAndEqualizePairedWide(Canceller* c, const float* xl, const float* xr, float* yl,
                                 float* yr, uint32_t n) {
    CancelAndEqualizePaired(c, xl, xr, yl, yr, n);
}

}  // namespace tuvo
#endif
