// delay_line.cpp - the fractional delay line.
//
// The line stores the last S samples in a ring (S a power of two, so an index wraps by a mask)
// and reads them back D + f samples later through 1, 2 or 4 interpolation taps. A ramp moves the
// delay by a fixed increment per sample; the coefficients follow on every ramp sample.
#include "effects/delay_line.h"

#include <cmath>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "effects/simd.h"

namespace tuvo {
namespace {

int32_t TapsOfKind(uint32_t kind) {
    switch (kind) {
        case DELAY_INTERP_LINEAR:
            return 2;
        case DELAY_INTERP_LAGRANGE:
            return 4;
        default:
            return 1;  // DELAY_INTERP_NONE and any unknown kind
    }
}

// Splits the delay into D (toward zero) and f, then refreshes the taps for f.
void UpdateCoefficients(DelayLine* line) {
    line->whole = static_cast<int32_t>(line->delay);  // truncation toward zero
    const float f = line->delay - static_cast<float>(line->whole);
    line->fraction = f;
    float* c = line->coefficients;
    switch (line->taps) {
        case 2:
            c[0] = 1.0f - f;
            c[1] = f;
            break;
        case 4: {
            // Third-order Lagrange through the points 0, 1, 2, 3 samples behind x[n - D].
            // For f = 0 this is 1, 0, 0, 0: an integer delay passes samples unchanged.
            const float fm1 = f - 1.0f, fm2 = f - 2.0f, fm3 = f - 3.0f;
            c[0] = -(fm1 * fm2 * fm3) / 6.0f;
            c[1] = f * fm2 * fm3 / 2.0f;
            c[2] = -(f * fm1 * fm3) / 2.0f;
            c[3] = f * fm1 * fm2 / 6.0f;
            break;
        }
        default:
            c[0] = 1.0f;
            break;
    }
}

// The interpolated read whose first tap sits `back` slots behind the write index.
inline float ReadAt(const DelayLine* line, int32_t back) {
    const int32_t base = line->write_index - line->whole - back;
    const float* buf = line->buffer;
    const int32_t m = line->mask;
    switch (line->taps) {
        case 2:
            return line->coefficients[0] * buf[base & m] +
                   line->coefficients[1] * buf[(base - 1) & m];
        case 4: {
            const float* c = line->coefficients;
            return c[0] * buf[base & m] + c[1] * buf[(base - 1) & m] + c[2] * buf[(base - 2) & m] +
                   c[3] * buf[(base - 3) & m];
        }
        default:
            return buf[base & m];
    }
}

// count samples of the ring from slot `from` on (wrapping) into out; count <= S.
void CopyFromRing(const DelayLine* line, int32_t from, int32_t count, float* out) {
    const int32_t first = count < line->size - from ? count : line->size - from;
    std::memcpy(out, line->buffer + from, sizeof(float) * static_cast<size_t>(first));
    std::memcpy(out + first, line->buffer, sizeof(float) * static_cast<size_t>(count - first));
}

// count samples into the ring from slot `to` on (wrapping); count <= S.
void CopyToRing(const float* in, int32_t count, DelayLine* line, int32_t to) {
    const int32_t first = count < line->size - to ? count : line->size - to;
    std::memcpy(line->buffer + to, in, sizeof(float) * static_cast<size_t>(first));
    std::memcpy(line->buffer, in + first, sizeof(float) * static_cast<size_t>(count - first));
}

}  // namespace

DelayLine* DelayCreate(uint32_t kind, int32_t capacity, float initial_delay) {
    const int32_t taps = TapsOfKind(kind);
    const int32_t needed = (capacity > 1 ? capacity : 1) + taps;
    int32_t size = 1;
    while (size < needed) size <<= 1;

    DelayLine* line = new (std::nothrow) DelayLine{};
    if (line == nullptr) return nullptr;
    line->buffer = new (std::nothrow) float[static_cast<size_t>(size)]();
    line->coefficients = new (std::nothrow) float[static_cast<size_t>(taps)]();
    line->linear = new (std::nothrow) float[static_cast<size_t>(size + kDelayChunk)]();
    if (line->buffer == nullptr || line->coefficients == nullptr || line->linear == nullptr) {
        DelayFree(line);
        return nullptr;
    }
    line->kind = kind;
    line->taps = taps;
    line->size = size;
    line->mask = size - 1;
    DelaySetNow(line, initial_delay);
    return line;
}

void DelayFree(DelayLine* line) {
    if (line == nullptr) return;
    delete[] line->buffer;
    delete[] line->coefficients;
    delete[] line->linear;
    delete line;
}

void DelaySetRampLength(DelayLine* line, int32_t samples) {
    line->ramp_length = samples;
}

void DelaySetNow(DelayLine* line, float delay) {
    // A running ramp goes on from the new delay with its increment and count, so its end moves
    // by the same jump.
    line->target = line->ramp_remaining > 0 ? line->target + (delay - line->delay) : delay;
    line->delay = delay;
    UpdateCoefficients(line);
}

void DelaySetTarget(DelayLine* line, float target) {
    if (line->ramp_length > 0) {
        line->target = target;
        line->ramp_remaining = line->ramp_length;
        line->increment = (target - line->delay) / static_cast<float>(line->ramp_length);
    } else {
        DelaySetNow(line, target);
    }
}

void DelayWrite(DelayLine* line, float sample) {
    line->buffer[line->write_index] = sample;
    line->write_index = (line->write_index + 1) & line->mask;
}

float DelayRead(const DelayLine* line) {
    return ReadAt(line, 0);
}

float DelayTick(DelayLine* line, float sample) {
    DelayWrite(line, sample);
    // The sample just written sits one slot behind w, so reading one further back delays it by
    // exactly D + f samples.
    return ReadAt(line, 1);
}

void DelayProcess(DelayLine* line, const float* input, float* output, int32_t n) {
    if (n <= 0) return;
    int32_t i = 0;
    if (line->ramp_remaining > 0) {
        const int32_t m = n < line->ramp_remaining ? n : line->ramp_remaining;
        for (; i < m; ++i) {
            // The sample is read with the delay of the previous step, then the delay moves on.
            output[i] = DelayTick(line, input[i]);
            line->delay += line->increment;
            UpdateCoefficients(line);
        }
        line->ramp_remaining -= m;  // a longer ramp continues in the next block
        // A glide that runs its course ends where its increments bring it, within rounding of
        // the target; a reset mid-glide lands on the target itself (DelayReset).
    }
    // Steady: the taps read a contiguous history, whole chunks at a time, with the same sums as
    // DelayTick. The history is the last D + taps - 1 inputs from the ring (all of it when
    // the delay lies outside the buffer's range, where DelayTick wraps).
    const int32_t past = line->whole + line->taps - 1;
    if (line->whole < 0 || past >= line->size) {
        for (; i < n; ++i) output[i] = DelayTick(line, input[i]);
        return;
    }
    float* h = line->linear;
    const int32_t m = line->mask;
    while (i < n) {
        const int32_t chunk = n - i < kDelayChunk ? n - i : kDelayChunk;
        CopyFromRing(line, (line->write_index - past) & m, past, h);
        std::memcpy(h + past, input + i, sizeof(float) * static_cast<size_t>(chunk));
        // h[past + j] is input j; output j reads input j - D and the taps - 1 before it.
        simd::FirBlock(line->coefficients, line->taps - 1, h + past - line->whole, output + i,
                       chunk);
        const int32_t keep = chunk < line->size ? chunk : line->size;
        CopyToRing(h + past + chunk - keep, keep, line, (line->write_index + chunk - keep) & m);
        line->write_index = (line->write_index + chunk) & m;
        i += chunk;
    }
}

void DelayClearTiny(DelayLine* line) {
    float* buf = line->buffer;
    int32_t i = 0;
#if defined(__SSE2__)
    const __m128 sign = _mm_set1_ps(-0.0f);
    const __m128 tiny = _mm_set1_ps(1e-10f);
    for (; i + 4 <= line->size; i += 4) {
        const __m128 v = _mm_loadu_ps(buf + i);
        // Lanes whose magnitude is below tiny (never a NaN) become zero.
        const __m128 small = _mm_cmplt_ps(_mm_andnot_ps(sign, v), tiny);
        _mm_storeu_ps(buf + i, _mm_andnot_ps(small, v));
    }
#endif
    for (; i < line->size; ++i) {
        if (std::fabs(buf[i]) < 1e-10f) buf[i] = 0.0f;
    }
}

void DelayReset(DelayLine* line) {
    std::memset(line->buffer, 0, sizeof(float) * static_cast<size_t>(line->size));
    std::memset(line->linear, 0, sizeof(float) * static_cast<size_t>(line->size + kDelayChunk));
    line->write_index = 0;
    // A glide cut short lands where it was going: the delay then depends only on the last
    // target set, not on how far the glide had come.
    if (line->ramp_remaining > 0) {
        line->ramp_remaining = 0;
        line->increment = 0.0f;
        DelaySetNow(line, line->target);
    }
}

}  // namespace tuvo
