// recording_compare - a recording of a sound server's output against the file it should hold.
//
//   recording_compare <expected.wav> <recording.wav> [<tolerance>] [<block frames>]
//
// The recording starts and ends at moments of its own, and a busy machine now and then drops
// or zeroes a block of a player's or a recorder's audio. So the expected file is compared piece
// by piece: each block of <block frames> (4096 by default) that is not near silence is looked
// for in the recording at its own offset (first where the block before it was found, then
// anywhere), and found when every sample there is within 0.001 of it. A block found counts as
// equal when its largest difference is at most <tolerance> (0 by default: the same floats).
//
// Prints how many blocks were equal, the offsets they were found at and the largest difference;
// exits 0 when at least 80 % of the audible blocks (and at least 8) are equal, 1 otherwise, 2
// on a usage or file error.
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

struct Audio {
    int channels = 0;
    int rate = 0;
    std::vector<float> samples;  // interleaved, full scale 1.0
    size_t frames() const { return channels ? samples.size() / channels : 0; }
};

bool Read(const char* path, Audio* a) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path, SFM_READ, &info);
    if (!f) {
        std::fprintf(stderr, "recording_compare: cannot read %s: %s\n", path, sf_strerror(nullptr));
        return false;
    }
    a->channels = info.channels;
    a->rate = info.samplerate;
    a->samples.resize(static_cast<size_t>(info.frames) * info.channels);
    const sf_count_t got = sf_readf_float(f, a->samples.data(), info.frames);
    sf_close(f);
    a->samples.resize(static_cast<size_t>(got) * info.channels);
    return true;
}

constexpr float kLocate = 0.001f;   // a block is where every sample is this close
constexpr float kAudible = 0.001f;  // a block whose peak is lower is not looked for

// The largest difference of `n` samples of the expected file at `e` from the recording at `r`,
// or -1 as soon as one passes kLocate.
float Difference(const float* e, const float* r, size_t n) {
    float largest = 0.0f;
    for (size_t i = 0; i < n; ++i) {
        const float d = std::fabs(e[i] - r[i]);
        if (!(d <= kLocate)) return -1.0f;
        largest = std::max(largest, d);
    }
    return largest;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 5) {
        std::fprintf(stderr,
                     "usage: recording_compare <expected.wav> <recording.wav> [<tolerance>] "
                     "[<block frames>]\n");
        return 2;
    }
    const double tolerance = argc > 3 ? std::strtod(argv[3], nullptr) : 0.0;
    const size_t block = argc > 4 ? std::strtoul(argv[4], nullptr, 10) : 4096;
    Audio expected, recording;
    if (!Read(argv[1], &expected) || !Read(argv[2], &recording)) return 2;
    if (expected.channels != recording.channels || expected.rate != recording.rate || block == 0) {
        std::fprintf(stderr, "recording_compare: %d channels at %d Hz against %d at %d Hz\n",
                     expected.channels, expected.rate, recording.channels, recording.rate);
        return 2;
    }
    const size_t ch = static_cast<size_t>(expected.channels);
    const size_t n = block * ch;
    const size_t rec_frames = recording.frames();
    int audible = 0, found = 0, equal = 0;
    float largest = 0.0f;
    long shift = 0;  // recording frame minus expected frame, where the last block was found
    bool have_shift = false;
    std::set<long> shifts;
    for (size_t start = 0; start + block <= expected.frames(); start += block) {
        const float* e = &expected.samples[start * ch];
        float peak = 0.0f;
        for (size_t i = 0; i < n; ++i) peak = std::max(peak, std::fabs(e[i]));
        if (peak < kAudible) continue;
        ++audible;
        float difference = -1.0f;
        long at = -1;
        const auto try_at = [&](long frame) {
            if (frame < 0 || static_cast<size_t>(frame) + block > rec_frames) return false;
            difference = Difference(e, &recording.samples[static_cast<size_t>(frame) * ch], n);
            if (difference < 0.0f) return false;
            at = frame;
            return true;
        };
        if (!(have_shift && try_at(static_cast<long>(start) + shift))) {
            for (size_t f = 0; f + block <= rec_frames; ++f)
                if (try_at(static_cast<long>(f))) break;
        }
        if (at < 0) continue;
        ++found;
        shift = at - static_cast<long>(start);
        have_shift = true;
        shifts.insert(shift);
        largest = std::max(largest, difference);
        if (difference <= tolerance) ++equal;
    }
    std::printf("%d of %d audible blocks of %zu frames equal (%d found), largest difference %.3g",
                equal, audible, block, found, static_cast<double>(largest));
    std::printf(", offsets");
    int listed = 0;
    for (long s : shifts) {
        if (listed++ == 6) {
            std::printf(" ...");
            break;
        }
        std::printf(" %ld", s);
    }
    std::printf("\n");
    return equal >= 8 && equal * 5 >= audible * 4 ? 0 : 1;
}
