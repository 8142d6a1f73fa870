// wav_tool - helps the LV2 tests compare the plug-in with the halvora command.
//
//   wav_tool to-float <in.wav> <out.wav> [<rate> [<silence>]]
//       the 16-bit file as 32-bit float samples, each exactly sample / 32768 (the host's scale),
//       declared at <rate> when one is given (the same samples, for a host at another rate),
//       after <silence> frames of silence when given
//   wav_tool compare <render.wav> <plugin.wav> [<latency>]
//       the plug-in's float output on the 16-bit scale (x 32768) against the 16-bit render,
//       sample by sample and exactly: a plug-in that computes as the player's 16-bit path gives
//       whole steps. Prints how many samples differ and the largest difference; fails on any.
//       With a latency (frames), the plug-in's output is that much later than the render, which
//       the command keeps in step with its input: frame t of the render is compared with frame
//       t + latency of the plug-in's, as far as the plug-in's output goes.
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct Audio {
    SF_INFO info{};
    std::vector<float> samples;  // interleaved, on the 16-bit scale
};

bool Read(const char* path, Audio* a) {
    SNDFILE* f = sf_open(path, SFM_READ, &a->info);
    if (!f) {
        std::fprintf(stderr, "wav_tool: cannot read %s: %s\n", path, sf_strerror(nullptr));
        return false;
    }
    // Without normalisation: 16-bit samples come as their integer values, float samples as
    // they are.
    sf_command(f, SFC_SET_NORM_FLOAT, nullptr, SF_FALSE);
    a->samples.resize(static_cast<size_t>(a->info.frames) * a->info.channels);
    const sf_count_t got = sf_readf_float(f, a->samples.data(), a->info.frames);
    sf_close(f);
    a->samples.resize(static_cast<size_t>(got) * a->info.channels);
    if ((a->info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT) {
        for (float& v : a->samples) v *= 32768.0f;
    }
    return true;
}

int ToFloat(const char* in, const char* out, int rate, long silence) {
    Audio a;
    if (!Read(in, &a)) return 1;
    SF_INFO info = a.info;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    if (rate > 0) info.samplerate = rate;
    SNDFILE* f = sf_open(out, SFM_WRITE, &info);
    if (!f) {
        std::fprintf(stderr, "wav_tool: cannot write %s\n", out);
        return 1;
    }
    for (float& v : a.samples) v /= 32768.0f;
    if (silence > 0) {
        const std::vector<float> zero(static_cast<size_t>(silence) * a.info.channels, 0.0f);
        sf_writef_float(f, zero.data(), silence);
    }
    sf_writef_float(f, a.samples.data(), a.info.frames);
    sf_close(f);
    return 0;
}

int Compare(const char* render, const char* plugin, size_t latency) {
    Audio r, p;
    if (!Read(render, &r) || !Read(plugin, &p)) return 1;
    const size_t shift = latency * static_cast<size_t>(std::max(1, p.info.channels));
    if (latency > 0 && r.samples.size() == p.samples.size() && shift < p.samples.size()) {
        p.samples.erase(p.samples.begin(), p.samples.begin() + static_cast<std::ptrdiff_t>(shift));
        r.samples.resize(p.samples.size());
    }
    if (r.samples.size() != p.samples.size() || r.info.channels != p.info.channels) {
        std::fprintf(stderr, "wav_tool: %zu samples against %zu\n", r.samples.size(),
                     p.samples.size());
        return 1;
    }
    double largest = 0;
    size_t differ = 0, first = 0;
    for (size_t i = 0; i < r.samples.size(); ++i) {
        const double d = std::fabs(double(p.samples[i]) - r.samples[i]);
        if (d != 0 && differ++ == 0) first = i;
        largest = std::max(largest, d);
    }
    if (differ == 0) {
        std::printf("equal, %zu samples\n", r.samples.size());
        return 0;
    }
    std::printf("%zu of %zu samples differ, the first at frame %zu, by up to %.4g steps\n", differ,
                r.samples.size(), first / static_cast<size_t>(r.info.channels), largest);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && argc <= 6 && std::strcmp(argv[1], "to-float") == 0)
        return ToFloat(argv[2], argv[3], argc >= 5 ? std::atoi(argv[4]) : 0,
                       argc == 6 ? std::atol(argv[5]) : 0);
    if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "compare") == 0)
        return Compare(argv[2], argv[3], argc == 5 ? std::strtoul(argv[4], nullptr, 10) : 0);
    std::fprintf(stderr,
                 "usage: wav_tool to-float <in.wav> <out.wav> [<rate> [<silence>]]\n"
                 "       wav_tool compare <render.wav> <plugin.wav> [<latency>]\n");
    return 2;
}
