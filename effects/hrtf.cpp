// hrtf.cpp - loading, checking and caching the HRTF sets, and walking their grid.
#include "effects/hrtf.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "effects/pack.h"
#include "platform/platform.h"

namespace tuvo {

namespace {

// ---- the rate table and the last-error text --------------------------------------------------

// One entry per supported rate: where its two resources are and what the loader keeps of them.
struct HrtfRateEntry {
    int32_t rate;
    HrtfSet* set;           // cached set, null until loaded
    char* info;             // the loader's copy of the info text
    void* block;            // the loader's copy of the coefficient block (the set refers to it)
    const char* info_type;  // resource type and id of the info text
    const char* info_id;
    const char* block_type;  // resource type and id of the coefficient block
    const char* block_id;
};

HrtfRateEntry g_rates[] = {
    {44100, nullptr, nullptr, nullptr, "#300", "#101", "#300", "#102"},
    {22050, nullptr, nullptr, nullptr, "#300", "#104", "#300", "#103"},
    {11025, nullptr, nullptr, nullptr, "#300", "#105", "#300", "#106"},
};

// The pack's last-error text: written only by the loader's callers below that keep no error
// of their own, from the error the parser hands back.
char g_last_error[512] = "";
uint32_t g_resource_loads = 0;

void Record(const HrtfError& error) {
    std::snprintf(g_last_error, sizeof g_last_error, "%s", error.problem);
}

// Fills *error (when given): the set, the line and the problem; `format` has the set's name as
// its first argument.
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
    double v = mantissa * std::pow(10.0, scale);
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

// Brings an azimuth into 0 .. 360 degrees (a non-finite value counts as straight ahead).
double ReduceAzimuth(double azimuth) {
    if (!std::isfinite(azimuth)) return 0.0;
    if (azimuth >= 360.0 || azimuth <= -360.0) azimuth = std::fmod(azimuth, 360.0);
    if (azimuth < 0.0) azimuth += 360.0;
    return azimuth;
}

// Step 4 of finding a point: the full-circle index k on ring e becomes a stored index, mirrored
// when a symmetric set does not store it.
HrtfCursor CursorAt(const HrtfSet* set, int32_t ring, int32_t k) {
    HrtfCursor c{set, ring, k, 0, 0};
    const int32_t n = set->azimuth_counts[ring];
    if ((set->format_flags & HRTF_SYMMETRIC) && k >= set->stored_azimuth_counts[ring]) {
        c.index = n - k;
        c.mirrored = 1;
    }
    c.position = set->ring_starts[ring] + c.index;
    return c;
}

void FreeEntry(HrtfRateEntry& entry) {
    HrtfSetFree(entry.set);
    entry.set = nullptr;
    std::free(entry.info);
    entry.info = nullptr;
    std::free(entry.block);
    entry.block = nullptr;
}

}  // namespace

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
    if (!set) Record(error);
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

uint32_t HrtfResourceLoadCount() {
    return g_resource_loads;
}

// ---- the cache -----------------------------------------------------------------------------

namespace {

bool SupportedRate(int32_t rate) {
    for (const HrtfRateEntry& e : g_rates)
        if (e.rate == rate) return true;
    return false;
}

// The set for a rate from the cache or the resources; on failure *error says why.
HrtfSet* LoadSetForRate(int32_t rate, HrtfError* error) {
    HrtfRateEntry* entry = nullptr;
    for (HrtfRateEntry& e : g_rates)
        if (e.rate == rate) entry = &e;
    if (!entry) {
        Report(error, "memory", 0, "No HRTF set for %ld Hz\n", static_cast<long>(rate));
        return nullptr;
    }
    if (entry->set) return entry->set;

    const void* info = nullptr;
    const void* block = nullptr;
    uint32_t info_size = 0, block_size = 0;
    platform::Module module = PackModule();
    if (!platform::FindModuleResource(module, entry->info_type, entry->info_id, &info,
                                      &info_size) ||
        !platform::FindModuleResource(module, entry->block_type, entry->block_id, &block,
                                      &block_size)) {
        Report(error, "memory", 0, "Can't find the HRTF set for %ld Hz\n", static_cast<long>(rate));
        return nullptr;
    }
    ++g_resource_loads;

    // The loader keeps its own copies (resources are read-only and the block is converted in
    // place); copies from an earlier failed attempt are replaced. The sets are stored plainly,
    // so there is nothing to unscramble.
    std::free(entry->info);
    std::free(entry->block);
    entry->info = static_cast<char*>(std::malloc(info_size ? info_size : 1));
    entry->block = std::malloc(block_size ? block_size : 1);
    if (!entry->info || !entry->block) {
        Report(error, "memory", 0, "Out of memory loading '%s'\n", "memory");
        FreeEntry(*entry);
        return nullptr;
    }
    std::memcpy(entry->info, info, info_size);
    std::memcpy(entry->block, block, block_size);

    HrtfSet* set = HrtfSetParse("memory", entry->info, info_size, entry->block, block_size, error);
    if (!set) return nullptr;
    // A set made for another rate would place every direction wrongly in time and frequency.
    if (set->rate != rate) {
        Report(error, set->name, 0, "Set '%s' is for %ld Hz, not %ld Hz\n", set->name,
               static_cast<long>(set->rate), static_cast<long>(rate));
        HrtfSetFree(set);
        return nullptr;
    }
    entry->set = set;
    return set;
}

}  // namespace

HrtfSet* HrtfSetForRate(int32_t rate, HrtfError* error) {
    HrtfError local{};
    HrtfError& e = error ? *error : local;
    HrtfSet* set = LoadSetForRate(rate, &e);
    // A rate without a set is no failure of the loader: the last-error text stays as it was.
    if (!set && SupportedRate(rate)) Record(e);
    return set;
}

void HrtfReleaseCache() {
    for (HrtfRateEntry& e : g_rates) FreeEntry(e);
}

// ---- grid navigation -----------------------------------------------------------------------

HrtfCursor HrtfCursorFind(const HrtfSet* set, float elevation, float azimuth) {
    // Ring: scanning up from the lowest ring to the second highest, the first ring at the
    // elevation, or the first above it unless the ring below is strictly closer; when the scan
    // ends (the elevation lies above the second highest ring) the top ring. Between the two
    // highest rings this is the top ring even when the one below is closer; the lookup
    // interpolates between both rings either way, so its answer does not depend on it.
    const double el = std::isfinite(elevation) ? elevation : 0.0;
    const int32_t top = set->rings - 1;
    int32_t ring = top;
    for (int32_t e = 0; e < top; ++e) {
        const double here = set->ring_elevations[e];
        if (here < el) continue;
        ring = e;
        if (here != el && e > 0 && el - set->ring_elevations[e - 1] < here - el) ring = e - 1;
        break;
    }
    return HrtfCursorOnRing(set, ring, azimuth);
}

HrtfCursor HrtfCursorOnRing(const HrtfSet* set, int32_t ring, float azimuth) {
    // A ring outside the grid is held to its lowest or highest ring, as HrtfCursorFind holds an
    // elevation outside it: a caller's stray index must never read outside the ring tables.
    ring = std::clamp<int32_t>(ring, 0, set->rings - 1);
    const int32_t n = set->azimuth_counts[ring];
    const double a = ReduceAzimuth(azimuth);
    int32_t k = RoundHalfAway(a * n / 360.0);
    if (k >= n) k = 0;
    return CursorAt(set, ring, k);
}

void HrtfCursorStep(HrtfCursor* cursor, int32_t direction) {
    const int32_t n = cursor->set->azimuth_counts[cursor->ring];
    int32_t f = cursor->mirrored ? n - cursor->index : cursor->index;
    f += direction;
    if (f >= n) f = 0;
    if (f < 0) f = n - 1;
    *cursor = CursorAt(cursor->set, cursor->ring, f);
}

float HrtfCursorAzimuth(const HrtfCursor& cursor) {
    const int32_t n = cursor.set->azimuth_counts[cursor.ring];
    float a = static_cast<float>(cursor.index * 360.0 / n);
    if (a >= 180.0f) a -= 360.0f;
    return cursor.mirrored ? -a : a;
}

void HrtfCursorPair(const HrtfCursor& cursor, const float** left, const float** right) {
    const HrtfSet* set = cursor.set;
    const float* record =
        set->coefficients + static_cast<size_t>(cursor.position) * set->values_per_position;
    const float* first = record;
    const float* second = record + set->values_per_position / 2;
    *left = cursor.mirrored ? second : first;
    *right = cursor.mirrored ? first : second;
}

float HrtfCursorItd(const HrtfCursor& cursor) {
    if (!cursor.set->itd) return 0.0f;
    const float itd = cursor.set->itd[cursor.position];
    return cursor.mirrored ? -itd : itd;
}

}  // namespace tuvo
