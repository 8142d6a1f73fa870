// resampler.h - streaming sample-rate conversion of interleaved 16-bit or float audio (libsoxr).
#pragma once

#include <soxr.h>

#include <cstdint>
#include <string>
#include <vector>

namespace halvora {

class Resampler {
  public:
    Resampler() = default;
    ~Resampler();
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    // The rates the command resamples between; a file outside them is refused, not resampled.
    static constexpr int kMinRate = 1000;
    static constexpr int kMaxRate = 768000;

    // High quality (soxr's HQ recipe) from in_rate to out_rate, both within the rates above,
    // on 16-bit samples or (floats) on floats.
    bool Open(double in_rate, double out_rate, unsigned channels, std::string* error,
              bool floats = false);
    // Converts frames frames, appending what comes out to *out.
    bool Process(const int16_t* in, size_t frames, std::vector<int16_t>* out, std::string* error);
    bool Process(const float* in, size_t frames, std::vector<float>* out, std::string* error);
    // Drains what the filter still holds at the end of the signal.
    bool Flush(std::vector<int16_t>* out, std::string* error);
    bool Flush(std::vector<float>* out, std::string* error);

  private:
    template <typename Sample>
    bool Run(const Sample* in, size_t frames, std::vector<Sample>* out, std::string* error);
    soxr_t soxr_ = nullptr;
    unsigned channels_ = 0;
    double ratio_ = 1.0;
};

}  // namespace halvora
