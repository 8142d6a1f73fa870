// chain_rows.h - every row of the surround chain as the golden renders hold them, the input they
// render, and reading and writing the golden files.
//
// A row is one combination of the listener's settings: quality, loudspeaker set-up, Smooth,
// bass cut and pad (the virtual angle moves with the quality, so that three angles are covered).
// The goldens of a rate are one file: the rows' renders one after the other, in row order. The
// build target `golden_renders` writes them again from the code as it is; the tests compare
// byte for byte.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace chainrows {

struct Row {
    float quality;       // binaural taps at 44100 Hz: 8, 16, 32
    float loudspeakers;  // 0 (headphones), 10, 20, 30, 40
    bool smooth;
    bool bass_cut;
    bool pad;
    float angle;

    std::string Name() const {
        char text[160];
        std::snprintf(text, sizeof text, "quality %g, %s%g, %s, %s, %s, angle %g", quality,
                      loudspeakers == 0 ? "headphones " : "loudspeakers at ", loudspeakers,
                      smooth ? "smooth" : "no smooth", bass_cut ? "bass cut" : "no bass cut",
                      pad ? "pad" : "no pad", angle);
        return text;
    }
};

inline std::vector<Row> AllRows() {
    std::vector<Row> rows;
    const float qualities[] = {8, 16, 32};
    const float angles[] = {120, 90, 30};  // one per quality
    for (int q = 0; q < 3; ++q)
        for (float speakers : {0.0f, 10.0f, 20.0f, 30.0f, 40.0f})
            for (bool smooth : {false, true})
                for (int shelf = 0; shelf < 4; ++shelf)
                    rows.push_back({qualities[q], speakers, smooth, (shelf & 1) != 0,
                                    (shelf & 2) != 0, angles[q]});
    return rows;
}

// Frames each row renders at every rate: two of the player's usual blocks, through the first
// glide of the virtual speakers and past the end of the shelf's first ramp.
inline uint32_t FramesAt(uint32_t /*rate*/) {
    return 1152;
}

// The input every row renders, 16-bit stereo. Integer arithmetic only, so that every build on
// every system computes the same samples: triangle waves of two pitches, noise, a tone at the
// top of the band (treble for the split), and a last third pushed to full scale, where the
// output saturates.
inline std::vector<int16_t> Input(uint32_t frames) {
    std::vector<int16_t> s(2 * static_cast<size_t>(frames));
    uint32_t noise = 0x2545F491u;
    auto triangle = [](uint32_t i, int32_t period, int32_t amplitude) {
        const int32_t phase = static_cast<int32_t>(i % static_cast<uint32_t>(period));
        const int32_t up = 4 * amplitude * phase / period - amplitude;
        return phase < period / 2 ? up : 2 * amplitude - up;
    };
    for (uint32_t i = 0; i < frames; ++i) {
        noise = noise * 1664525u + 1013904223u;
        const int32_t n = (static_cast<int32_t>(noise >> 16) - 32768) / 10;
        int32_t l = triangle(i, 100, 11000) + n + ((i & 1) ? 2500 : -2500);
        int32_t r = triangle(i, 67, 9000) - n + ((i % 3 == 0) ? 3000 : -1500);
        if (3 * i >= 2 * frames) {
            l *= 3;
            r *= 3;
        }
        s[2 * i] = static_cast<int16_t>(std::clamp(l, -32768, 32767));
        s[2 * i + 1] = static_cast<int16_t>(std::clamp(r, -32768, 32767));
    }
    return s;
}

// Where the goldens of a kind and rate live ("player-44100.pcm", "float-44100.f32").
inline std::string GoldenPath(const std::string& folder, const char* kind, uint32_t rate,
                              const char* suffix) {
    return folder + "/" + kind + "-" + std::to_string(rate) + suffix;
}

// The build target `golden_renders` names the folder to write the goldens into; otherwise the
// tests read them.
inline const char* GoldenWriteFolder() {
    return std::getenv("HALVORA_WRITE_GOLDEN");
}

template <typename T>
bool ReadGolden(const std::string& path, std::vector<T>* data) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::vector<T> all;
    T buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, sizeof(T), 4096, f)) > 0)
        all.insert(all.end(), buffer, buffer + n);
    std::fclose(f);
    *data = std::move(all);
    return true;
}

template <typename T>
bool WriteGolden(const std::string& path, const std::vector<T>& data) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(data.data(), sizeof(T), data.size(), f) == data.size();
    return std::fclose(f) == 0 && ok;
}

// Every row's render against the golden's, with `same(rendered, golden)` deciding each sample:
// a line for each row that differs, naming it and the first frame where it does. Empty when
// every row is as recorded; one line when the two do not even hold the same number of samples.
template <typename T, typename U, typename Same>
std::vector<std::string> DifferingRows(const std::vector<T>& rendered, const std::vector<U>& golden,
                                       uint32_t rate, Same same) {
    if (rendered.size() != golden.size())
        return {std::to_string(rendered.size()) + " samples rendered, " +
                std::to_string(golden.size()) + " recorded"};
    std::vector<std::string> lines;
    const std::vector<Row> rows = AllRows();
    const size_t per_row = 2 * size_t{FramesAt(rate)};
    for (size_t r = 0; r < rows.size() && (r + 1) * per_row <= rendered.size(); ++r) {
        for (size_t k = r * per_row; k < (r + 1) * per_row; ++k) {
            if (!same(rendered[k], golden[k])) {
                lines.push_back(rows[r].Name() + ": frame " +
                                std::to_string((k - r * per_row) / 2) + " differs");
                break;
            }
        }
    }
    return lines;
}

// Byte for byte.
template <typename T>
bool SameBytes(const T& a, const T& b) {
    // Renders must match in every bit (a NaN, -0.0f), not by value.
    return std::memcmp(&a, &b, sizeof(T)) == 0;  // NOLINT(bugprone-suspicious-memory-comparison)
}

}  // namespace chainrows
