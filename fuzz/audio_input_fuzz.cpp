// audio_input_fuzz.cpp - the halvora command's input path on any bytes: the bytes as a file
// through libsndfile, read in the command's blocks (16-bit, floats at their own full scale),
// the end of the data checked for errors, and the frames resampled to the plug-in's rate as a
// render would.
#include <vector>

#include "host/audio_io.h"
#include "host/resampler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    halvora::AudioInput input;
    std::string error;
    if (!input.OpenMemory(std::vector<unsigned char>(data, data + size), "fuzz", &error)) return 0;
    const int channels = input.channels();
    if (channels > 64) return 0;  // the render refuses nothing here, but bounds the work
    const int rate = input.rate();
    halvora::Resampler up;
    const bool resample = rate != 44100 && rate >= halvora::Resampler::kMinRate &&
                          rate <= halvora::Resampler::kMaxRate &&
                          up.Open(rate, 44100, static_cast<unsigned>(channels), &error);
    std::vector<int16_t> block(static_cast<size_t>(halvora::AudioInput::kMaxReadFrames) * channels);
    std::vector<int16_t> at_rate;
    sf_count_t total = 0;
    for (int reads = 0; reads < 64; ++reads) {
        const sf_count_t n = input.Read(block.data(), halvora::AudioInput::kMaxReadFrames);
        if (n == 0) {
            input.Failed(&error);
            break;
        }
        total += n;
        if (resample) {
            at_rate.clear();
            up.Process(block.data(), static_cast<size_t>(n), &at_rate, &error);
        }
    }
    if (resample) {
        at_rate.clear();
        up.Flush(&at_rate, &error);
    }
    return total < 0;
}
