// binaural_filter.cpp - the FIR filters with their coefficient fades, and the two-ear rendering
// of the binaural effect.
#include "effects/binaural_filter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "effects/simd.h"
#include "effects/simd_kernels.h"

namespace tuvo {

namespace {

template <typename T>
T* AllocArray(size_t count) {
    return static_cast<T*>(std::calloc(count ? count : 1, sizeof(T)));
}

// The two ears' delays for an interaural delay: the far ear is delayed by |ITD|, the near ear
// not at all, both held within the lines' capacity (a set's ITDs stay inside it; an
// interpolated or malformed one must not read beyond the buffer).
float EarDelay(float itd, int32_t capacity) {
    return std::clamp(itd, 0.0f, static_cast<float>(capacity));
}

// The looked-up pair through the filter's window.
void ApplyWindow(BinauralFilter* f) {
    for (int32_t i = 0; i < f->taps; ++i) {
        f->scratch_left[i] *= f->window[i];
        f->scratch_right[i] *= f->window[i];
    }
}

}  // namespace

void BinauralWindow(int32_t taps, int32_t stored_taps, float* window) {
    std::fill(window, window + taps, 1.0f);
    if (taps >= stored_taps) return;
    const int32_t fade = std::max(1, taps / 4);
    for (int32_t i = 0; i < fade; ++i)
        window[taps - fade + i] =
            static_cast<float>(0.5 + 0.5 * std::cos(3.14159265358979323846 * (i + 1) / (fade + 1)));
}

// ---- the FIR filter ------------------------------------------------------------------------

HrirFilter* HrirFilterCreate(int32_t taps, const float* coefficients) {
    if (taps < 2 || taps > kHrirMaxTaps) return nullptr;
    HrirFilter* f = AllocArray<HrirFilter>(1);
    if (!f) return nullptr;
    f->order = taps - 1;
    f->history = AllocArray<float>(f->order + kHrirChunk);
    f->coefficients = AllocArray<float>(taps);
    f->increments = AllocArray<float>(taps);
    f->targets = AllocArray<float>(taps);
    if (!f->history || !f->coefficients || !f->increments || !f->targets) {
        HrirFilterFree(f);
        return nullptr;
    }
    HrirFilterSetNow(f, coefficients);
    return f;
}

void HrirFilterFree(HrirFilter* filter) {
    if (!filter) return;
    std::free(filter->history);
    std::free(filter->coefficients);
    std::free(filter->increments);
    std::free(filter->targets);
    std::free(filter);
}

void HrirFilterSetFadeLength(HrirFilter* filter, int32_t samples) {
    filter->fade_length = samples > 0 ? samples : 0;
    filter->fade_step = samples > 0 ? 1.0f / static_cast<float>(samples) : 0.0f;
}

void HrirFilterSetNow(HrirFilter* filter, const float* coefficients) {
    const int32_t taps = filter->order + 1;
    std::copy(coefficients, coefficients + taps, filter->coefficients);
    std::copy(coefficients, coefficients + taps, filter->targets);
    std::fill(filter->increments, filter->increments + taps, 0.0f);
    filter->fade_remaining = 0;
}

void HrirFilterFadeTo(HrirFilter* filter, const float* coefficients) {
    if (filter->fade_length == 0) {
        HrirFilterSetNow(filter, coefficients);
        return;
    }
    // From where the coefficients are now, so a fade started during a fade has no jump.
    const int32_t taps = filter->order + 1;
    for (int32_t k = 0; k < taps; ++k) {
        filter->targets[k] = coefficients[k];
        filter->increments[k] = (coefficients[k] - filter->coefficients[k]) * filter->fade_step;
    }
    filter->fade_remaining = filter->fade_length;
}

void HrirFilterProcess(HrirFilter* filter, const float* input, float* output, int32_t frames) {
    const int32_t n = filter->order;
    float* c = filter->coefficients;
    float* h = filter->history;
    for (int32_t done = 0; done < frames;) {
        const int32_t m = std::min(kHrirChunk, frames - done);
        // The chunk goes behind the N past inputs before any output is written (input may be
        // the output).
        std::memcpy(h + n, input + done, sizeof(float) * static_cast<size_t>(m));
        const float* x = h + n;
        float* y = output + done;
        int32_t i = 0;
        // During a fade each output uses the coefficients so far, then they move one step; the
        // last step lands exactly on the new set, so no rounding drift stays behind.
        for (; i < m && filter->fade_remaining > 0; ++i) {
            y[i] = simd::FirOutput(c, n, x + i);
            if (--filter->fade_remaining == 0) {
                std::copy(filter->targets, filter->targets + n + 1, c);
            } else {
                for (int32_t j = 0; j <= n; ++j) c[j] += filter->increments[j];
            }
        }
        if (i < m) simd::FirBlock(c, n, x + i, y + i, m - i);
        // The newest N inputs become the past of the next chunk.
        std::memmove(h, h + m, sizeof(float) * static_cast<size_t>(n));
        done += m;
    }
}

void HrirFilterReset(HrirFilter* filter) {
    std::fill(filter->history, filter->history + filter->order + kHrirChunk, 0.0f);
    // A fade cut short lands on its new set, as it would have at its end.
    if (filter->fade_remaining > 0) {
        const int32_t taps = filter->order + 1;
        std::copy(filter->targets, filter->targets + taps, filter->coefficients);
        std::fill(filter->increments, filter->increments + taps, 0.0f);
        filter->fade_remaining = 0;
    }
}

// ---- the two-ear filter --------------------------------------------------------------------

BinauralFilter* BinauralFilterCreate(HrtfSet* set, int32_t requested_taps, uint32_t kind) {
    // Formats the filter cannot read: the flagged one, and ear records with more than one
    // extra value after the taps.
    if (!set || (set->format_flags & HRTF_UNSUPPORTED) || set->extra_length > 1) return nullptr;
    const int32_t taps = std::min({requested_taps, set->stored_taps, kHrirMaxTaps});
    if (taps < 2) return nullptr;

    BinauralFilter* f = AllocArray<BinauralFilter>(1);
    if (!f) return nullptr;
    f->set = set;
    f->taps = taps;
    f->base_delay = static_cast<int32_t>(0.0008 * set->rate);

    f->scratch_left = AllocArray<float>(taps);
    f->scratch_right = AllocArray<float>(taps);
    f->window = AllocArray<float>(taps);
    if (!f->scratch_left || !f->scratch_right || !f->window) {
        BinauralFilterFree(f);
        return nullptr;
    }
    BinauralWindow(taps, set->stored_taps, f->window);

    // Straight ahead to begin with.
    const HrtfCursor ahead = HrtfCursorFind(set, 0.0f, 0.0f);
    const float* left;
    const float* right;
    HrtfCursorPair(ahead, &left, &right);
    std::copy(left, left + taps, f->scratch_left);
    std::copy(right, right + taps, f->scratch_right);
    ApplyWindow(f);
    const float itd = HrtfCursorItd(ahead);
    f->left_delay = DelayCreate(kind, f->base_delay, EarDelay(itd, f->base_delay));
    f->right_delay = DelayCreate(kind, f->base_delay, EarDelay(-itd, f->base_delay));
    f->left_filter = HrirFilterCreate(taps, f->scratch_left);
    f->right_filter = HrirFilterCreate(taps, f->scratch_right);
    if (!f->left_delay || !f->right_delay || !f->left_filter || !f->right_filter) {
        BinauralFilterFree(f);
        return nullptr;
    }
    f->elevation = 0.0f;
    f->azimuth = 0.0f;
    return f;
}

void BinauralFilterFree(BinauralFilter* filter) {
    if (!filter) return;
    DelayFree(filter->left_delay);
    DelayFree(filter->right_delay);
    HrirFilterFree(filter->left_filter);
    HrirFilterFree(filter->right_filter);
    std::free(filter->scratch_left);
    std::free(filter->scratch_right);
    std::free(filter->window);
    std::free(filter);
}

void BinauralFilterSetPositionNow(BinauralFilter* filter, float elevation, float azimuth) {
    float itd = 0.0f;
    HrtfLookup(filter->set, elevation, azimuth, filter->taps, filter->scratch_left,
               filter->scratch_right, &itd);
    ApplyWindow(filter);
    DelaySetNow(filter->left_delay, EarDelay(itd, filter->base_delay));
    DelaySetNow(filter->right_delay, EarDelay(-itd, filter->base_delay));
    HrirFilterSetNow(filter->left_filter, filter->scratch_left);
    HrirFilterSetNow(filter->right_filter, filter->scratch_right);
    filter->elevation = elevation;
    filter->azimuth = azimuth;
}

void BinauralFilterSetPosition(BinauralFilter* filter, float elevation, float azimuth) {
    if (elevation == filter->elevation && azimuth == filter->azimuth) return;
    float itd = 0.0f;
    HrtfLookup(filter->set, elevation, azimuth, filter->taps, filter->scratch_left,
               filter->scratch_right, &itd);
    ApplyWindow(filter);
    DelaySetTarget(filter->left_delay, EarDelay(itd, filter->base_delay));
    DelaySetTarget(filter->right_delay, EarDelay(-itd, filter->base_delay));
    HrirFilterFadeTo(filter->left_filter, filter->scratch_left);
    HrirFilterFadeTo(filter->right_filter, filter->scratch_right);
    filter->elevation = elevation;
    filter->azimuth = azimuth;
}

void BinauralFilterSetFadeLength(BinauralFilter* filter, int32_t samples) {
    DelaySetRampLength(filter->left_delay, samples);
    DelaySetRampLength(filter->right_delay, samples);
    HrirFilterSetFadeLength(filter->left_filter, samples);
    HrirFilterSetFadeLength(filter->right_filter, samples);
}

void BinauralFilterReset(BinauralFilter* filter) {
    DelayReset(filter->left_delay);
    DelayReset(filter->right_delay);
    HrirFilterReset(filter->left_filter);
    HrirFilterReset(filter->right_filter);
}

void BinauralFilterProcess(BinauralFilter* filter, const float* input, float* left, float* right,
                           int32_t frames) {
    if (frames <= 0) return;
    DelayProcess(filter->left_delay, input, left, frames);
    HrirFilterProcess(filter->left_filter, left, left, frames);
    DelayProcess(filter->right_delay, input, right, frames);
    HrirFilterProcess(filter->right_filter, right, right, frames);
}

}  // namespace tuvo
