// wav_tool - helps the LV2 tests compare the plug-in with the halvora command.
//
//   wav_tool to-float <in.wav> <out.wav> [<rate>]
//       the 16-bit file as 32-bit float samples, each exactly sample / 32768 (the host's scale),
//       declared at <rate> when one is given (the same samples, for a host at another rate)
//   wav_tool compare <render.wav> <plugin.wav> <allowed> [<skip frames>]
//       the plug-in's float output taken back to 16 bits as the player's output conversion does
//       (x 32768, rounded to the nearest with ties to even, held to -32767 .. 32767) and compared
//       with the 16-bit render sample by sample; prints the largest difference, how many samples
//       differ and the RMS difference in steps over the whole file, and the largest difference
//       after the first <skip frames>, which must not exceed <allowed>.
#include <sndfile.h>

#include <algorithm>
#include <cmath>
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

int ToFloat(const char* in, const char* out, int rate) {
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
    sf_writef_float(f, a.samples.data(), a.info.frames);
    sf_close(f);
    return 0;
}

int Compare(const char* render, const char* plugin, double allowed, size_t skip) {
    Audio r, p;
    if (!Read(render, &r) || !Read(plugin, &p)) return 1;
    if (r.samples.size() != p.samples.size() || r.info.channels != p.info.channels) {
        std::fprintf(stderr, "wav_tool: %zu samples against %zu\n", r.samples.size(),
                     p.samples.size());
        return 1;
    }
    double largest = 0, after_skip = 0, sum = 0;
    size_t differ = 0;
    const size_t first = skip * static_cast<size_t>(r.info.channels);
    for (size_t i = 0; i < r.samples.size(); ++i) {
        const double y = std::clamp(std::nearbyint(double(p.samples[i])), -32767.0, 32767.0);
        const double d = std::fabs(y - r.samples[i]);
        largest = std::max(largest, d);
        if (i >= first) after_skip = std::max(after_skip, d);
        sum += d * d;
        if (d != 0) ++differ;
    }
    std::printf("largest difference %.0f steps, %zu of %zu samples differ, RMS %.4f steps", largest,
                differ, r.samples.size(), std::sqrt(sum / std::max<size_t>(1, r.samples.size())));
    if (skip > 0) std::printf("; after frame %zu at most %.0f", skip, after_skip);
    std::printf("\n");
    return after_skip <= allowed ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "to-float") == 0)
        return ToFloat(argv[2], argv[3], argc == 5 ? std::atoi(argv[4]) : 0);
    if ((argc == 5 || argc == 6) && std::strcmp(argv[1], "compare") == 0)
        return Compare(argv[2], argv[3], std::atof(argv[4]),
                       argc == 6 ? std::strtoul(argv[5], nullptr, 10) : 0);
    std::fprintf(
        stderr,
        "usage: wav_tool to-float <in.wav> <out.wav> [<rate>]\n"
        "       wav_tool compare <render.wav> <plugin.wav> <allowed steps> [<skip frames>]\n");
    return 2;
}
