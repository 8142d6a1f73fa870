// resampler.cpp - libsoxr in its streaming mode: each call may return fewer frames than it
// takes (the filter's delay); Flush at the end hands out the rest, so the whole output is as
// long as the input times the ratio.
//
// The 16-bit output is rounded, not dithered: soxr's dither is random, and a render must give
// the same bytes every time it runs. Each call to soxr gets at most kChunkFrames of output
// room, so no rate pair can make one buffer grow without bound.
#include "host/resampler.h"

#include <algorithm>

namespace halvora {

namespace {
constexpr size_t kChunkFrames = 16384;
}  // namespace

Resampler::~Resampler() {
    if (soxr_) soxr_delete(soxr_);
}

bool Resampler::Open(double in_rate, double out_rate, unsigned channels, std::string* error,
                     bool floats) {
    soxr_error_t e = nullptr;
    if (!(in_rate >= kMinRate && in_rate <= kMaxRate && out_rate >= kMinRate &&
          out_rate <= kMaxRate)) {
        *error = "cannot resample between " + std::to_string(static_cast<long long>(in_rate)) +
                 " Hz and " + std::to_string(static_cast<long long>(out_rate)) + " Hz (rates " +
                 std::to_string(kMinRate) + " to " + std::to_string(kMaxRate) + " Hz only)";
        return false;
    }
    soxr_io_spec_t io = floats ? soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I)
                               : soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
    io.flags |= SOXR_NO_DITHER;
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_ = soxr_create(in_rate, out_rate, channels, &e, &io, &quality, nullptr);
    if (!soxr_ || e) {
        *error = std::string("cannot set up the resampler: ") + (e ? e : "unknown error");
        return false;
    }
    channels_ = channels;
    ratio_ = out_rate / in_rate;
    return true;
}

template <typename Sample>
bool Resampler::Run(const Sample* in, size_t frames, std::vector<Sample>* out, std::string* error) {
    size_t consumed = 0;
    for (;;) {
        const size_t room =
            std::min(kChunkFrames,
                     static_cast<size_t>(static_cast<double>(frames - consumed) * ratio_) + 1024);
        const size_t start = out->size();
        out->resize(start + room * channels_);
        size_t idone = 0;
        size_t odone = 0;
        const soxr_error_t e =
            soxr_process(soxr_, in ? in + consumed * channels_ : nullptr,
                         in ? frames - consumed : 0, &idone, out->data() + start, room, &odone);
        out->resize(start + odone * channels_);
        if (e) {
            *error = std::string("resampling failed: ") + e;
            return false;
        }
        consumed += idone;
        // Input: done once it is all taken and the output had room to spare. Flush: done when
        // nothing more comes out.
        if (in ? (consumed >= frames && odone < room) : odone == 0) return true;
    }
}

bool Resampler::Process(const int16_t* in, size_t frames, std::vector<int16_t>* out,
                        std::string* error) {
    if (frames == 0) return true;
    return Run(in, frames, out, error);
}

bool Resampler::Flush(std::vector<int16_t>* out, std::string* error) {
    return Run<int16_t>(nullptr, 0, out, error);
}

bool Resampler::Process(const float* in, size_t frames, std::vector<float>* out,
                        std::string* error) {
    if (frames == 0) return true;
    return Run(in, frames, out, error);
}

bool Resampler::Flush(std::vector<float>* out, std::string* error) {
    return Run<float>(nullptr, 0, out, error);
}

}  // namespace halvora
