// halvora-demo-clip OUT.wav [SECONDS] - writes the stereo demonstration clip (twelve seconds
// unless told otherwise): a plucked
// melody on the left, a bass line on the right and a shaker moving from left to right, made
// from sine waves and noise (nothing is downloaded).
#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

int main(int argc, char** argv) {
    const int seconds = argc == 3 ? std::atoi(argv[2]) : 12;
    if (argc < 2 || argc > 3 || seconds < 1 || seconds > 600) {
        std::fprintf(stderr, "usage: halvora-demo-clip OUT.wav [SECONDS]\n");
        return 2;
    }
    constexpr int kRate = 44100;
    const int melody[12] = {60, 64, 67, 72, 67, 64, 62, 65, 69, 74, 69, 65};
    const int bass[12] = {36, 36, 43, 43, 41, 41, 38, 38, 36, 36, 43, 43};
    auto hz = [](int note) { return 440.0 * std::pow(2.0, (note - 69) / 12.0); };
    std::mt19937 random(7);
    std::uniform_real_distribution<double> noise(-1.0, 1.0);
    std::vector<int16_t> frames(2 * kRate * seconds);
    for (int i = 0; i < kRate * seconds; ++i) {
        const double t = static_cast<double>(i) / kRate;
        const int beat = static_cast<int>(t * 2);
        const double envelope = std::exp(-4.0 * std::fmod(t * 2, 1.0));
        double left = 0.35 * envelope * std::sin(2 * M_PI * hz(melody[beat % 12]) * t);
        double right = 0.35 * std::sin(2 * M_PI * hz(bass[beat % 12]) * t) * (0.6 + 0.4 * envelope);
        const double shaker = 0.12 * std::exp(-30.0 * std::fmod(t * 4, 1.0)) * noise(random);
        const double pan = t / seconds;
        left += shaker * (1 - pan);
        right += shaker * pan;
        frames[2 * i] = static_cast<int16_t>(left * 32767);
        frames[2 * i + 1] = static_cast<int16_t>(right * 32767);
    }
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(argv[1], SFM_WRITE, &info);
    if (!file) {
        std::fprintf(stderr, "halvora-demo-clip: cannot write '%s': %s\n", argv[1],
                     sf_strerror(nullptr));
        return 1;
    }
    const sf_count_t n = static_cast<sf_count_t>(frames.size() / 2);
    const bool ok = sf_writef_short(file, frames.data(), n) == n;
    sf_close(file);
    return ok ? 0 : 1;
}
