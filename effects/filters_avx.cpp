// filters_avx.cpp - the steady part of the one- and two-pole filters with fused multiply-add
// (effects/filter_kernels.h), called only on processors that have it.
#include "effects/simd.h"

#if TUVO_WIDE_SIMD
#include "effects/filter_kernels.h"

namespace tuvo {

template <int N>
void SteadyPairWide(const float* c, float* const state[2], const float* const in[2],
                    float* const out[2], uint32_t from, uint32_t frames) {
    SteadyPair<N>(c, state, in, out, from, frames);
}

template <int N>
void SteadyOneWide(const float* c, float* s, const float* x, float* y, uint32_t from,
                   uint32_t frames) {
    SteadyOne<N>(c, s, x, y, from, frames);
}

template void SteadyPairWide<3>(const float*, float* const[2], const float* const[2],
                                float* const[2], uint32_t, uint32_t);
template void SteadyPairWide<5>(const float*, float* const[2], const float* const[2],
                                float* const[2], uint32_t, uint32_t);
template void SteadyOneWide<3>(const float*, float*, const float*, float*, uint32_t, uint32_t);
template void SteadyOneWide<5>(const float*, float*, const float*, float*, uint32_t, uint32_t);

}  // namespace tuvo
#endif
