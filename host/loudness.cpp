// loudness.cpp - libebur128 fed in steps of exactly 100 ms, so that after each step its
// momentary loudness is the gating block it has just measured.
#include "host/loudness.h"

#include <ebur128.h>

#include <cmath>
#include <limits>

namespace halvora {

namespace {

constexpr double kAbsoluteGate = -70.0;  // LUFS
constexpr double kRelativeGate = -10.0;  // LU below the mean of the blocks above the absolute one
constexpr double kOffset = -0.691;       // BS.1770's K-weighting offset

// Inverts LoudnessOf: a block of -0.691 LUFS has energy 1.0, and each 10 LU lower divides the
// energy by 10.
double EnergyOf(double loudness) {
    return std::pow(10.0, (loudness - kOffset) / 10.0);
}

double LoudnessOf(double energy) {
    return kOffset + 10.0 * std::log10(energy);
}

}  // namespace

LoudnessMeter::~LoudnessMeter() {
    // state_ stays null when ebur128_init failed or Open was never called.
    if (state_) ebur128_destroy(&state_);
}

bool LoudnessMeter::Open(int channels, int rate) {
    state_ = ebur128_init(static_cast<unsigned>(channels), static_cast<unsigned long>(rate),
                          EBUR128_MODE_I | EBUR128_MODE_SAMPLE_PEAK);
    if (!state_) return false;
    if (channels == 1) ebur128_set_channel(state_, 0, EBUR128_DUAL_MONO);
    channels_ = channels;
    // Rounds to the nearest frame: 44100 Hz gives (44100 + 5) / 10 = 4410 frames, and 22050 Hz
    // gives 2205.
    hop_ = (static_cast<size_t>(rate) + 5) / 10;  // libebur128's own 100 ms
    // pending_ never holds a whole hop, so this reserve covers it.
    pending_.reserve(hop_ * channels_);
    return true;
}

void LoudnessMeter::Hop(const float* samples) {
    ebur128_add_frames_float(state_, samples, hop_);
    // The first block is complete after four steps; from then on one per step.
    if (++hops_ < 4) return;
    double momentary = 0.0;
    // Silence makes the momentary loudness -infinity. An energy of 0 is pushed instead, so blocks_
    // keeps one entry per step and the absolute gate later drops that entry.
    if (ebur128_loudness_momentary(state_, &momentary) == EBUR128_SUCCESS &&
        std::isfinite(momentary))
        blocks_.push_back(EnergyOf(momentary));
    else
        blocks_.push_back(0.0);
}

void LoudnessMeter::Add(const float* samples, size_t frames) {
    // A meter whose Open failed ignores all audio.
    if (!state_) return;
    const size_t per_hop = hop_ * channels_;
    size_t at = 0;
    const size_t total = frames * channels_;
    // Leftover samples from earlier calls are topped up to a whole hop first, so hops run across
    // calls exactly. If even that cannot be completed, everything stays pending.
    if (!pending_.empty()) {
        const size_t take = std::min(per_hop - pending_.size(), total);
        pending_.insert(pending_.end(), samples, samples + take);
        at = take;
        if (pending_.size() < per_hop) return;
        Hop(pending_.data());
        pending_.clear();
    }
    // Whole hops go straight from the caller's buffer; the rest, under one hop, waits in pending_.
    for (; total - at >= per_hop; at += per_hop) Hop(samples + at);
    pending_.insert(pending_.end(), samples + at, samples + total);
}

void LoudnessMeter::Add(const int16_t* samples, size_t frames) {
    if (!state_) return;
    convert_.resize(frames * channels_);
    // Scales so that -32768 becomes -1.0 and 32767 just under 1.0.
    for (size_t i = 0; i < convert_.size(); ++i) convert_[i] = samples[i] * (1.0f / 32768.0f);
    Add(convert_.data(), frames);
}

double LoudnessMeter::Loudness() {
    if (!state_) return -std::numeric_limits<double>::infinity();
    if (!pending_.empty()) {
        // The last frames count for the peak; too short for a block of their own.
        ebur128_add_frames_float(state_, pending_.data(), pending_.size() / channels_);
        pending_.clear();
    }
    double loudness = -std::numeric_limits<double>::infinity();
    // Because pending_ is flushed here, Loudness belongs after the last Add. A failed or
    // non-finite result, such as for audio shorter than one block, is reported as -infinity.
    if (ebur128_loudness_global(state_, &loudness) != EBUR128_SUCCESS || !std::isfinite(loudness))
        return -std::numeric_limits<double>::infinity();
    return loudness;
}

double LoudnessMeter::Peak() const {
    double peak = 0.0;
    if (!state_) return peak;
    // Takes the largest sample peak over all channels; a channel whose query fails counts as 0.
    for (int c = 0; c < channels_; ++c) {
        double p = 0.0;
        if (ebur128_sample_peak(state_, static_cast<unsigned>(c), &p) == EBUR128_SUCCESS)
            peak = std::max(peak, p);
    }
    return peak;
}

double GatedLoudness(std::span<const double> energies) {
    const double absolute = EnergyOf(kAbsoluteGate);
    double sum = 0.0;
    size_t count = 0;
    for (double e : energies) {
        if (e >= absolute) {
            sum += e;
            ++count;
        }
    }
    if (count == 0) return -std::numeric_limits<double>::infinity();
    // Ten LU below the mean energy is the mean times 0.1. Example: blocks of energy 1.0 and 0.01
    // (-0.691 and -20.691 LUFS) both pass the absolute gate. Their mean of 0.505 gives a relative
    // gate of 0.0505, so only the first block remains, and the result is -0.691 LUFS.
    const double relative = sum / static_cast<double>(count) * std::pow(10.0, kRelativeGate / 10.0);
    sum = 0.0;
    count = 0;
    for (double e : energies) {
        if (e >= absolute && e >= relative) {
            sum += e;
            ++count;
        }
    }
    if (count == 0) return -std::numeric_limits<double>::infinity();
    return LoudnessOf(sum / static_cast<double>(count));
}

}  // namespace halvora
