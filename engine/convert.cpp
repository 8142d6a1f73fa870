// convert.cpp - the sample conversions between a request's PCM and the chain's planar floats:
// 8-bit unsigned, 16-bit signed (rounded to nearest even, with or without clipping) and 32-bit
// float, one or two channels, with the SSE2 forms four frames at a time and, where the build has
// them, the AVX2 forms eight at a time (engine/convert_avx.cpp), chosen at run time. Every form
// gives the same samples.
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/convert_wide.h"
#include "engine/engine.h"
#include "engine/round_nearest.h"

namespace {

// Bytes one frame needs for the conversion to read or write its channels (one, or left and
// right); 0 for a depth that is not converted.
uint32_t ConvertedBytes(const SampleFormat* f) {
    const uint32_t sample = f->bits == 8 ? 1 : f->bits == 16 ? 2 : f->bits == 32 ? 4 : 0;
    return sample * (f->channels == 1 ? 1 : 2);
}

int16_t ReadInt16(const uint8_t* s) {
    int16_t v;
    std::memcpy(&v, s, 2);  // PCM may sit at any byte address
    return v;
}

// 16-bit output: round to nearest, ties to even; with clip hold to -32767..32767, without it a
// value outside the 16-bit range becomes -32768 (what a saturating store would never give, so
// an overflow stays recognisable).
int16_t ToInt16(float v, bool clip) {
    if (clip) return zentrova::ClippedInt16(v);
    if (!(v >= -32768.5f && v <= 32767.5f)) return -32768;
    const int32_t r = zentrova::RoundNearestEven(v);
    if (r > 32767 || r < -32768) return -32768;
    return static_cast<int16_t>(r);
}

uint8_t ToUInt8(float v, bool mono) {
    if (v > 127.0f) return 255;
    if (v <= -128.0f) return 0;
    if (v != v) return 128;
    // One channel truncates the shifted value; two channels shift the truncated value, so
    // -0.5 gives 127 and 128 respectively.
    if (mono) return static_cast<uint8_t>(static_cast<int>(v + 128.0f));
    return static_cast<uint8_t>(static_cast<int>(v) + 128);
}

#if HALVORA_WIDE_CONVERT
// Whether the processor runs the eight-frame conversions (engine/convert_avx.cpp).
bool DetectWideConvert() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}
const bool g_wide_convert = DetectWideConvert();
#endif

#if defined(__SSE2__)
// Four 16-bit values (the low half of v, sign-extended) as floats.
inline __m128 LowInt16ToFloat(__m128i v) {
    return _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16));
}
#endif

// Packed 16-bit PCM (one or two channels) to planar floats, four frames at a time; returns the
// frames done, the rest for the general loop.
uint32_t Int16ToPlanar(const uint8_t* s, bool mono, float* left, float* right, uint32_t frames) {
    uint32_t i = 0;
#if defined(__SSE2__)
    if (mono) {
        for (; i + 4 <= frames; i += 4) {
            const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + 2 * i));
            _mm_storeu_ps(left + i, LowInt16ToFloat(v));
        }
    } else {
        for (; i + 4 <= frames; i += 4) {
            // L0 R0 L1 R1 L2 R2 L3 R3 -> L0 L1 L2 L3 | R0 R1 R2 R3
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * i));
            v = _mm_shufflelo_epi16(v, _MM_SHUFFLE(3, 1, 2, 0));
            v = _mm_shufflehi_epi16(v, _MM_SHUFFLE(3, 1, 2, 0));
            v = _mm_shuffle_epi32(v, _MM_SHUFFLE(3, 1, 2, 0));
            _mm_storeu_ps(left + i, LowInt16ToFloat(v));
            _mm_storeu_ps(right + i, LowInt16ToFloat(_mm_unpackhi_epi64(v, v)));
        }
    }
#else
    (void)s, (void)mono, (void)left, (void)right, (void)frames;
#endif
    return i;
}

// Planar floats to packed 16-bit PCM with clipping (ToInt16 with clip, four frames at a time);
// returns the frames done, the rest for the general loop.
uint32_t PlanarToInt16Clipped(const float* left, const float* right, bool mono, uint8_t* d,
                              uint32_t frames) {
    uint32_t i = 0;
#if defined(__SSE2__)
    const __m128 hi = _mm_set1_ps(32767.0f);
    const __m128 lo = _mm_set1_ps(-32767.0f);
    // Not a number gives 0, then the range, then rounding to nearest even.
    auto convert = [&](const float* p) {
        __m128 v = _mm_loadu_ps(p);
        v = _mm_and_ps(v, _mm_cmpord_ps(v, v));
        v = _mm_max_ps(_mm_min_ps(v, hi), lo);
        return _mm_cvtps_epi32(v);
    };
    if (mono) {
        for (; i + 4 <= frames; i += 4) {
            const __m128i l = convert(left + i);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(d + 2 * i), _mm_packs_epi32(l, l));
        }
    } else {
        for (; i + 4 <= frames; i += 4) {
            const __m128i l = convert(left + i);
            const __m128i r = convert(right + i);
            const __m128i lr = _mm_packs_epi32(l, r);  // L0..L3 R0..R3
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * i),
                             _mm_unpacklo_epi16(lr, _mm_unpackhi_epi64(lr, lr)));
        }
    }
#else
    (void)left, (void)right, (void)mono, (void)d, (void)frames;
#endif
    return i;
}

}  // namespace

FxStatus ConvertInput(Preset* preset, const void* source, uint32_t frames) {
    if (!preset || !preset->input_format || frames == 0 || !source) return FX_OK;
    const SampleFormat* f = preset->input_format;
    const uint32_t need = ConvertedBytes(f);
    if (need == 0 || f->block_align < need) return FX_OK;  // nothing this engine converts
    const uint8_t* s = static_cast<const uint8_t*>(source);
    const uint32_t stride = f->block_align;
    const bool mono = f->channels == 1;
    float* left = preset->in_left;
    float* right = preset->in_right;
    uint32_t i = 0;
    if (f->bits == 16 && stride == need) {
#if HALVORA_WIDE_CONVERT
        if (!mono && g_wide_convert) i = StereoInt16ToPlanarWide(s, left, right, frames);
#endif
        i += Int16ToPlanar(s + uint64_t{i} * stride, mono, left + i, right + i, frames - i);
        s += uint64_t{i} * stride;
    }
    for (; i < frames; ++i, s += stride) {
        switch (f->bits) {
            case 8:
                left[i] = static_cast<float>(int{s[0]} - 128);
                if (!mono) right[i] = static_cast<float>(int{s[1]} - 128);
                break;
            case 16:
                left[i] = static_cast<float>(ReadInt16(s));
                if (!mono) right[i] = static_cast<float>(ReadInt16(s + 2));
                break;
            default:  // 32: floats as they are
                std::memcpy(&left[i], s, 4);
                if (!mono) std::memcpy(&right[i], s + 4, 4);
                break;
        }
    }
    return FX_OK;
}

namespace {

// Planar floats into PCM of format f: one channel writes the left buffer only, otherwise left
// and right interleaved.
void FloatsToPcm(const float* left, const float* right, const SampleFormat* f, void* destination,
                 uint32_t frames, uint32_t clip) {
    if (!f || frames == 0 || !destination) return;
    const uint32_t need = ConvertedBytes(f);
    if (need == 0 || f->block_align < need) return;
    uint8_t* d = static_cast<uint8_t*>(destination);
    const uint32_t stride = f->block_align;
    const bool mono = f->channels == 1;
    uint32_t i = 0;
    if (f->bits == 16 && clip != 0 && stride == need) {
#if HALVORA_WIDE_CONVERT
        if (!mono && g_wide_convert) i = StereoPlanarToInt16ClippedWide(left, right, d, frames);
#endif
        i += PlanarToInt16Clipped(left + i, right + i, mono, d + uint64_t{i} * stride, frames - i);
        d += uint64_t{i} * stride;
    }
    for (; i < frames; ++i, d += stride) {
        switch (f->bits) {
            case 8:
                d[0] = ToUInt8(left[i], mono);
                if (!mono) d[1] = ToUInt8(right[i], mono);
                break;
            case 16: {
                const int16_t l = ToInt16(left[i], clip != 0);
                std::memcpy(d, &l, 2);
                if (!mono) {
                    const int16_t r = ToInt16(right[i], clip != 0);
                    std::memcpy(d + 2, &r, 2);
                }
                break;
            }
            default:
                std::memcpy(d, &left[i], 4);
                if (!mono) std::memcpy(d + 4, &right[i], 4);
                break;
        }
    }
}

}  // namespace

FxStatus ConvertOutput(Preset* preset, void* destination, uint32_t frames, uint32_t clip) {
    if (!preset) return FX_OK;
    FloatsToPcm(preset->out_left, preset->out_right, preset->output_format, destination, frames,
                clip);
    return FX_OK;
}

FxStatus ConvertFloatsToPcm(const float* left, const float* right, const SampleFormat* format,
                            void* destination, uint32_t frames, uint32_t clip) {
    if (!format) return FX_ERR_NOT_READY;
    FloatsToPcm(left, right, format, destination, frames, clip);
    return FX_OK;
}
