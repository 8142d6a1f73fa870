// convert_wide.h - the stereo 16-bit conversions with AVX2 (engine/convert_avx.cpp), built on
// 64-bit systems other than Windows and chosen at run time; each returns the frames it did (a
// multiple of eight), the rest is for the baseline forms.
#pragma once

#include <cstdint>

#if HALVORA_WIDE_CONVERT
// Packed 16-bit stereo to planar floats.
uint32_t StereoInt16ToPlanarWide(const uint8_t* s, float* left, float* right, uint32_t frames);
// Planar floats to packed 16-bit stereo, not-a-number as 0, held to -32767 .. 32767, rounded to
// nearest even.
uint32_t StereoPlanarToInt16ClippedWide(const float* left, const float* right, uint8_t* d,
                                        uint32_t frames);
#endif
