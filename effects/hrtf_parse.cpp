// hrtf_parse.cpp - reading an HRTF set from its info text and coefficient block: the scanning
// of the text, the checks of the grid and the block, and the loader that takes its bytes from
// the caller (a resource, a file or a test) and never knows where they live.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "effects/hrtf.h"

namespace tuvo {

namespace {

// ---- the last-error text -------------------------------------------------------------------

// The pack's last-error text: written only by the loader's callers that keep no error of their
// own, from the error the parser hands back.
char g_last_error[512] = "";

void Report(HrtfError* error, const char* name, int32_t line, const char* format, ...) {
    if (!error) return;
    std::snprintf(error->set, sizeof error->set, "%s", name);
    error->line = line;
    va_list args;
    va_start(args, format);
    std::vsnprintf(error->problem, sizeof error->problem, format, args);
    va_end(args);
}

// The largest interaural delay (either sign) that the binaural effect's delay lines can hold:
// 0.8 ms in samples, truncated.
int32_t DelayCapacity(int32_t rate) {
    return static_cast<int32_t>(0.0008 * rate);
}

// ---- reading the info text -----------------------------------------------------------------

constexpr int kLineMax = 255;   // characters kept of a line; the rest is read as the next line
constexpr int kTokenMax = 127;  // characters kept of a number

// Reads the info text line by line: a line ends with a line feed, carriage returns are dropped
// wherever they are, a long line is cut after 255 characters and the rest is the next line.
class LineReader {
  public:
    LineReader(const char* data, size_t size) : data_(data), size_(size) {}

    // The next line into `line` (null-terminated); false at the end of the text.
    bool Next(char (&line)[kLineMax + 1]) {
        if (pos_ >= size_) return false;
        line_number_ = newlines_ + 1;
        int n = 0;
        while (pos_ < size_ && n < kLineMax) {
            char c = data_[pos_++];
            if (c == '\n') {
                ++newlines_;
                break;
            }
            if (c == '\r') continue;
            line[n++] = c;
        }
        // A line cut at 255 characters goes on in the next call, which also reads its line
        // feed: a line of exactly 255 characters is followed by an empty one.
        line[n] = '\0';
        return true;
    }

    // The next line that is not a comment ("%" first); false at the end of the text.
    bool NextData(char (&line)[kLineMax + 1]) {
        while (Next(line))
            if (line[0] != '%') return true;
        return false;
    }

    // The text's line (from 1) that the last line read began on; a cut line's rest belongs to
    // the same line of the text.
    int32_t line_number() const { return line_number_; }
    // Where a line that is missing would have begun: after the last line feed read.
    int32_t next_line_number() const { return newlines_ + 1; }

  private:
    const char* data_;
    size_t size_;
    size_t pos_ = 0;
    int32_t newlines_ = 0;
    int32_t line_number_ = 0;
};

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// An integer: after blanks, a run of the characters "0123456789+-", converted as a signed
// decimal (values beyond the range of long saturate). False when the run is empty.
bool ScanInteger(const char*& p, long* value) {
    while (IsBlank(*p)) ++p;
    char token[kTokenMax + 1];
    int n = 0;
    while (*p && std::strchr("0123456789+-", *p)) {
        if (n < kTokenMax) token[n++] = *p;
        ++p;
    }
    if (n == 0) return false;
    token[n] = '\0';
    *value = std::strtol(token, nullptr, 10);
    return true;
}

// 10^scale. Powers up to 10^22 are exact doubles and their reciprocals correctly rounded, as the
// C library's pow gives them; written out because the Windows runtime's pow rounds with the x87
// unit, which the modules keep out of their code. Beyond, repeated products (no set needs them).
double PowerOfTen(int scale) {
    static constexpr double kExact[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const int magnitude = scale < 0 ? -scale : scale;
    double power = 1.0;
    if (magnitude < 23) {
        power = kExact[magnitude];
    } else {
        for (int i = 0; i < magnitude && std::isfinite(power); ++i) power *= 10.0;
    }
    return scale < 0 ? 1.0 / power : power;
}

// A real: after blanks, an optional minus sign, digits with an optional point (at least one
// digit in all) and an optional exponent. Converted here rather than by strtod so that the
// host's locale (a decimal comma) cannot change the reading.
bool ScanReal(const char*& p, double* value) {
    while (IsBlank(*p)) ++p;
    const char* s = p;
    bool negative = false;
    if (*s == '-') {
        negative = true;
        ++s;
    }
    double mantissa = 0;
    int digits = 0, kept = 0, scale = 0;
    auto digit = [&](char c, bool fraction) {
        // Digits beyond the 127th character of the token are read and dropped.
        if (kept < kTokenMax) {
            mantissa = mantissa * 10 + (c - '0');
            if (fraction) --scale;
            ++kept;
        } else if (!fraction) {
            ++scale;
        }
        ++digits;
    };
    while (*s >= '0' && *s <= '9') digit(*s++, false);
    if (*s == '.') {
        ++s;
        while (*s >= '0' && *s <= '9') digit(*s++, true);
    }
    if (digits == 0) return false;
    if (*s == 'e' || *s == 'E') {
        const char* e = s + 1;
        bool e_negative = false;
        if (*e == '+' || *e == '-') e_negative = *e++ == '-';
        if (*e >= '0' && *e <= '9') {
            long exponent = 0;
            while (*e >= '0' && *e <= '9') {
                if (exponent < 100000) exponent = exponent * 10 + (*e - '0');
                ++e;
            }
            scale += static_cast<int>(e_negative ? -exponent : exponent);
            s = e;
        }
    }
    double v = mantissa * PowerOfTen(scale);
    *value = negative ? -v : v;
    p = s;
    return true;
}

template <typename T>
T* AllocArray(size_t count) {
    return static_cast<T*>(std::calloc(count ? count : 1, sizeof(T)));
}

uint32_t ReadBigEndian(const unsigned char* b) {
    return (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
           (static_cast<uint32_t>(b[2]) << 8) | static_cast<uint32_t>(b[3]);
}

}  // namespace

void HrtfRecordError(const HrtfError& error) {
    std::snprintf(g_last_error, sizeof g_last_error, "%s", error.problem);
}

// ---- parsing -------------------------------------------------------------------------------

HrtfSet* HrtfSetParse(const char* name, const char* info, size_t info_size, void* block,
                      size_t block_size, HrtfError* error) {
    HrtfSet* set = AllocArray<HrtfSet>(1);
    if (!set) {
        Report(error, name, 0, "Out of memory loading '%s'\n", name);
        return nullptr;
    }
    set->name = static_cast<char*>(std::malloc(std::strlen(name) + 1));
    if (set->name) std::strcpy(set->name, name);

    LineReader reader(info, info_size);
    char line[kLineMax + 1];
    // A refusal names the set and the line it concerns; the partial set goes.
    auto fail_at = [&](int32_t at, const char* format, auto... args) -> HrtfSet* {
        Report(error, name, at, format, name, args...);
        HrtfSetFree(set);
        return nullptr;
    };
    auto fail = [&](const char* format, auto... args) -> HrtfSet* {  // on the line just read
        return fail_at(reader.line_number(), format, args...);
    };
    auto fail_missing = [&](const char* format) -> HrtfSet* {  // a line the text lacks
        return fail_at(reader.next_line_number(), format);
    };

    // 1. The info line: rate, rings, positions, flags, taps, extra length (missing values 0).
    if (!reader.NextData(line)) return fail_missing("Can't read info line of '%s'\n");
    const int32_t info_line = reader.line_number();
    long values[6] = {0, 0, 0, 0, 0, 0};
    const char* p = line;
    for (long& v : values)
        if (!ScanInteger(p, &v)) break;
    const long rate = values[0], rings = values[1], positions = values[2], flags = values[3],
               taps = values[4], extra = values[5];
    // The numbers must describe a grid the effect can walk and records it can read.
    if (rate < 1 || rate > 1000000 || rings < 1 || rings > kHrtfMaxRings || positions < 1 ||
        positions > 0x1000000 || flags < 0 || flags > 0xFFFF || taps < 1 || taps > 0x10000 ||
        extra < 0 || extra > 0x10000)
        return fail("Bad info line of '%s'\n");
    set->rate = static_cast<int32_t>(rate);
    set->rings = static_cast<int32_t>(rings);
    set->positions = static_cast<int32_t>(positions);
    set->format_flags = static_cast<int32_t>(flags);
    set->stored_taps = static_cast<int32_t>(taps);
    set->extra_length = static_cast<int32_t>(extra);
    set->values_per_position = static_cast<int32_t>(2 * (taps + extra));

    set->ring_elevations = AllocArray<int32_t>(rings);
    set->azimuth_counts = AllocArray<int32_t>(rings);
    set->stored_azimuth_counts = AllocArray<int32_t>(rings);
    set->ring_starts = AllocArray<int32_t>(rings);
    if (!set->name || !set->ring_elevations || !set->azimuth_counts ||
        !set->stored_azimuth_counts || !set->ring_starts)
        return fail_at(0, "Out of memory loading '%s'\n");

    // 2. Ring elevations, ascending.
    if (!reader.NextData(line)) return fail_missing("Can't read elevs(1,:) line of '%s'\n");
    p = line;
    for (long e = 0; e < rings; ++e) {
        long v;
        if (!ScanInteger(p, &v)) return fail("Can't parse elevs(1,:) line of '%s'\n");
        set->ring_elevations[e] = static_cast<int32_t>(v);
        if (e > 0 && set->ring_elevations[e] <= set->ring_elevations[e - 1])
            return fail("Elevations not ascending in '%s'\n");
    }

    // 3. Azimuth counts, each at least 1.
    if (!reader.NextData(line)) return fail_missing("Can't read elevs(2,:) line of '%s'\n");
    p = line;
    for (long e = 0; e < rings; ++e) {
        long v;
        if (!ScanInteger(p, &v)) return fail("Can't parse elevs(2,:) line of '%s'\n");
        if (v < 1 || v > 3600) return fail("Bad azimuth count in '%s'\n");
        set->azimuth_counts[e] = static_cast<int32_t>(v);
    }

    // 4. Stored azimuths per ring and where each ring starts; they must add up to P, or the
    // grid would name records the block does not hold.
    long stored_total = 0;
    for (long e = 0; e < rings; ++e) {
        const int32_t n = set->azimuth_counts[e];
        set->stored_azimuth_counts[e] = (flags & HRTF_SYMMETRIC) ? n / 2 + 1 : n;
        set->ring_starts[e] = static_cast<int32_t>(stored_total);
        stored_total += set->stored_azimuth_counts[e];
    }
    if (stored_total != positions)
        return fail_at(info_line, "Grid of '%s' has %ld positions, info line says %ld\n",
                       stored_total, positions);

    // 5. Interaural delays, one per position, within what the delay lines hold.
    if (flags & HRTF_HAS_ITD) {
        set->itd = AllocArray<float>(positions);
        if (!set->itd) return fail_at(0, "Out of memory loading '%s'\n");
        const int32_t capacity = DelayCapacity(set->rate);
        for (long i = 0; i < positions; ++i) {
            if (!reader.NextData(line)) return fail_missing("Error reading ITD data in '%s'\n");
            p = line;
            double v;
            if (!ScanReal(p, &v)) return fail("Error parsing ITD data in '%s'\n");
            if (!(std::fabs(v) <= capacity)) return fail("ITD out of range in '%s'\n");
            set->itd[i] = static_cast<float>(v);
        }
    }

    // 6. The block must hold exactly P records of 2 x (B + X) floats.
    // In 64 bits: long has 32 on Windows, and the bounds above allow more than that here.
    const int64_t expected = static_cast<int64_t>(taps + extra) * positions * 8;
    if (static_cast<uint64_t>(block_size) != static_cast<uint64_t>(expected))
        return fail_at(0, "File '%s' is wrong size (%ld bytes, expected %ld)\n",
                       static_cast<long>(std::min<uint64_t>(block_size, LONG_MAX)),
                       static_cast<long>(std::min<int64_t>(expected, LONG_MAX)));

    // 7. Big-endian floats to host order, in place.
    unsigned char* bytes = static_cast<unsigned char*>(block);
    for (size_t i = 0; i < block_size; i += 4) {
        const uint32_t word = ReadBigEndian(bytes + i);
        std::memcpy(bytes + i, &word, 4);
    }
    set->coefficients = static_cast<float*>(block);
    return set;
}

HrtfSet* HrtfSetParse(const char* name, const char* info, size_t info_size, void* block,
                      size_t block_size) {
    HrtfError error{};
    HrtfSet* set = HrtfSetParse(name, info, info_size, block, block_size, &error);
    if (!set) HrtfRecordError(error);
    return set;
}

// ---- loading from the caller's bytes ---------------------------------------------------------

HrtfSet* HrtfSetLoad(const char* name, std::span<const char> info, std::span<const char> block,
                     int32_t rate, HrtfError* error) {
    // The set's own copy of the block, which the parser turns to host order in place: the
    // caller's bytes (often a read-only resource) are only read. malloc aligns it for floats.
    const size_t size = block.size();
    void* copy = std::malloc(size == 0 ? 1 : size);
    if (!copy) {
        Report(error, name, 0, "Out of memory loading '%s'\n", name);
        return nullptr;
    }
    if (size != 0) std::memcpy(copy, block.data(), size);
    HrtfSet* set = HrtfSetParse(name, info.data(), info.size(), copy, size, error);
    if (!set) {
        std::free(copy);
        return nullptr;
    }
    set->ownership |= HRTF_OWNS_COEFFICIENTS;
    // A set made for another rate would place every direction wrongly in time and frequency.
    if (set->rate != rate) {
        Report(error, set->name, 0, "Set '%s' is for %ld Hz, not %ld Hz\n", set->name,
               static_cast<long>(set->rate), static_cast<long>(rate));
        HrtfSetFree(set);
        return nullptr;
    }
    return set;
}

void HrtfDescribeError(const HrtfError& error, char* text, size_t size) {
    if (!text || size == 0) return;
    int n = error.line > 0 ? std::snprintf(text, size, "%s, line %ld: %s", error.set,
                                           static_cast<long>(error.line), error.problem)
                           : std::snprintf(text, size, "%s: %s", error.set, error.problem);
    // The problem texts end with a line feed; one line for people does not.
    if (n > 0 && static_cast<size_t>(n) < size && text[n - 1] == '\n') text[n - 1] = '\0';
}

void HrtfSetFree(HrtfSet* set) {
    if (!set) return;
    std::free(set->name);
    std::free(set->ring_elevations);
    std::free(set->azimuth_counts);
    std::free(set->stored_azimuth_counts);
    std::free(set->ring_starts);
    std::free(set->itd);
    if (set->ownership & HRTF_OWNS_COEFFICIENTS) std::free(set->coefficients);
    std::free(set);
}

const char* HrtfLastError() {
    return g_last_error;
}

}  // namespace tuvo
