// simd.h - the vector kernels of the audio path.
//
// Vectors hold neighbouring samples or the two channels of a stereo pair, never the terms of
// one sum, so each result is computed with the same operations in the same order as the scalar
// form. The baseline is SSE2 (x86-64, and 32-bit builds compiled with -msse2 -mfpmath=sse), and
// every build computes the same samples on it. 64-bit builds for ELF systems add a wider path,
// chosen at run time on processors with AVX and fused multiply-add: the FIR filters and the
// head-shadow recursion give the baseline's samples there too, while the equalisers and the
// one- and two-pole filters round each product together with the sum it enters (once instead
// of twice), which moves their results by rounding only. HALVORA_BASELINE_VECTORS in the
// environment keeps the baseline.
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#define TUVO_SIMD_SSE2 1
#else
#define TUVO_SIMD_SSE2 0
#endif

namespace tuvo::simd {

// y[i] = c0 x[i] + c1 x[i-1] + .. + cN x[i-N] for i in 0 .. m-1, each sum in that order;
// x[-N] .. x[m-1] must be readable. y may not overlap x.
void FirBlock(const float* c, int32_t n, const float* x, float* y, int32_t m);

// The output half of two double-precision recursive sections at once (a stereo pair of
// equalisers): w holds the sections' internal signals frame by frame as (left, right) pairs,
// `pairs` the numerator as (left, right) pairs per tap. For every frame i and channel,
// y[i] = b0 w[i] + b1 w[i-1] + .. + bN w[i-N], summed in that order in double and rounded to
// float; frames w[-N] .. w[m-1] must be readable.
void PairFirBlock(const double* pairs, int32_t n, const double* w, float* yl, float* yr, int32_t m);

// Whether the wider path is built, the processor runs it and the environment allows it.
bool WideAvailable();
// Whether the kernels take the wider path now (available and allowed).
bool WideInUse();
// Lets the kernels use the wider path when available (the default) or keeps them on the
// baseline: for tests that compare the two.
void AllowWide(bool allow);
}  // namespace tuvo::simd
