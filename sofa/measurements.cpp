// measurements.cpp - a SOFA file read with libmysofa, checked, and brought onto the pack's grid
// (sofa/measurements.h).
#include "sofa/measurements.h"

#include <mysofa.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

namespace sofa {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Index of ring `ring`'s first grid direction: the sum of the azimuth counts of every ring below
// it. For ring 2 that is 56 + 60 = 116, and RingStart(kRingCount) is the whole grid, 710.
int RingStart(int ring) {
    int start = 0;
    for (int e = 0; e < ring; ++e) start += kRings[e].azimuths;
    return start;
}

// These deleters let each unique_ptr below hand its libmysofa object to the matching free function
// on every return path, including each early `return fail(...)` in ReadMeasurements.
struct HrtfDeleter {
    void operator()(MYSOFA_HRTF* h) const { mysofa_free(h); }
};
struct LookupDeleter {
    void operator()(MYSOFA_LOOKUP* l) const { mysofa_lookup_free(l); }
};
struct NeighbourhoodDeleter {
    void operator()(MYSOFA_NEIGHBORHOOD* n) const { mysofa_neighborhood_free(n); }
};

// A missing attribute comes back as an empty string, so callers test for emptiness. The const_cast
// is there because mysofa_getAttribute takes a non-const name.
std::string Attribute(MYSOFA_ATTRIBUTE* list, const char* name) {
    const char* value = mysofa_getAttribute(list, const_cast<char*>(name));
    return value ? value : "";
}

// libmysofa's reasons for people.
std::string LoadProblem(int err) {
    // Only the out-of-memory code gets its own sentence. Every other mysofa_load code is reported
    // with its number.
    if (err == MYSOFA_NO_MEMORY) return "is too large to read";
    return "cannot be read as SOFA: it is damaged or cut short, or uses an HDF5 layout libmysofa "
           "does not know (libmysofa error " +
           std::to_string(err) + ")";
}

// Turns mysofa_check's codes into sentences for people. Codes not listed here fall to the default,
// which gives the number.
std::string CheckProblem(int err) {
    switch (err) {
        case MYSOFA_INVALID_ATTRIBUTES:
            return "lacks attributes a SimpleFreeFieldHRIR file must have";
        case MYSOFA_INVALID_DIMENSIONS:
        case MYSOFA_INVALID_DIMENSION_LIST:
            return "has arrays whose dimensions do not fit together";
        case MYSOFA_INVALID_COORDINATE_TYPE:
            return "gives positions in a coordinate type other than cartesian or spherical";
        case MYSOFA_ONLY_EMITTER_WITH_ECI_SUPPORTED:
            return "has emitters that differ between measurements";
        case MYSOFA_ONLY_DELAYS_WITH_IR_OR_MR_SUPPORTED:
            return "has a Data.Delay of a shape other than one per ear or one per measurement";
        case MYSOFA_ONLY_THE_SAME_SAMPLING_RATE_SUPPORTED:
            return "has more than one sample rate";
        case MYSOFA_RECEIVERS_WITH_RCI_SUPPORTED:
        case MYSOFA_RECEIVERS_WITH_CARTESIAN_SUPPORTED:
        case MYSOFA_INVALID_RECEIVER_POSITIONS:
            return "does not place its two receivers (the ears) as SOFA says";
        case MYSOFA_ONLY_SOURCES_WITH_MC_SUPPORTED:
            return "has source positions that are not one per measurement";
        default:
            return "does not pass libmysofa's checks (error " + std::to_string(err) + ")";
    }
}

// Spherical position (azimuth counter-clockwise, elevation, radius) of measurement m.
struct Direction {
    // Brought into [0, 360) by the conversion loop in ReadMeasurements. Elevation and radius are
    // kept as mysofa_c2s returns them.
    float azimuth;  // SOFA's: degrees toward the left, 0 .. 360
    float elevation;
    float radius;
};

}  // namespace

int GridSize() {
    return RingStart(kRingCount);
}

// azimuth_index must lie in 0 .. the ring's azimuths - 1. It is not checked, and a larger value
// lands in the next ring.
int GridIndex(int ring, int azimuth_index) {
    return RingStart(ring) + azimuth_index;
}

// The checks run from cheap to costly: the file system, the first eight bytes, the libmysofa load,
// shape and limits, mysofa_check, and then the grid. *out is written only on success, and *error
// only on failure.
bool ReadMeasurements(const std::string& path, Measurements* out, std::string* error) {
    // Prefixes the path so that every message names the file, and returns false so that each check
    // can end with `return fail(...)`.
    auto fail = [&](const std::string& what) {
        *error = path + " " + what;
        return false;
    };
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(status)) return fail("does not exist");
    if (!std::filesystem::is_regular_file(status)) return fail("is not a file");
    const auto size = static_cast<long long>(std::filesystem::file_size(path, ec));
    if (ec) return fail("cannot be read: " + ec.message());
    // Sizes are shown in whole MB (bytes >> 20). A 600 MB file reads "is 600 MB: ... at most 512
    // MB".
    if (size > kMaxFileBytes)
        return fail("is " + std::to_string(size >> 20) +
                    " MB: larger than any HRTF measurement (at most " +
                    std::to_string(kMaxFileBytes >> 20) + " MB)");
    // An HDF5 file starts with its signature (at offset 0 in every file made for SOFA).
    {
        // Reading the signature before mysofa_load gives a plain sentence for non-HDF5 input
        // instead of a libmysofa code. A file shorter than eight bytes fails the `got` test.
        std::FILE* f = std::fopen(path.c_str(), "rb");
        if (!f) return fail("cannot be opened: " + std::string(std::strerror(errno)));
        unsigned char signature[8] = {};
        const size_t got = std::fread(signature, 1, sizeof signature, f);
        std::fclose(f);
        static const unsigned char kHdf5[8] = {0x89, 'H', 'D', 'F', '\r', '\n', 0x1a, '\n'};
        if (got != sizeof signature || std::memcmp(signature, kHdf5, sizeof kHdf5) != 0)
            return fail(
                "is not a SOFA file (SOFA files are HDF5 files; this one does not start "
                "like one)");
    }

    int err = 0;
    std::unique_ptr<MYSOFA_HRTF, HrtfDeleter> h(mysofa_load(path.c_str(), &err));
    if (!h) return fail(LoadProblem(err));

    const std::string conventions = Attribute(h->attributes, "SOFAConventions");
    if (conventions != "SimpleFreeFieldHRIR")
        return fail("holds " +
                    (conventions.empty() ? std::string("no SOFA convention")
                                         : "SOFA convention " + conventions) +
                    ", not SimpleFreeFieldHRIR (head-related impulse responses in free field)");
    // Exactly two receivers are required because everything below indexes receivers 0 and 1 and
    // lays out delays and responses as M x 2.
    if (h->R != 2) return fail("has " + std::to_string(h->R) + " receivers, not two ears");
    if (h->M == 0 || h->N == 0) return fail("holds no measurements");
    // N is capped first so that the long long product in the next test stays small. That test then
    // refuses, for example, 40000 measurements of 1024 taps (about 82 million values, over the 64
    // Mi limit).
    if (h->N > static_cast<unsigned>(kMaxTaps))
        return fail("has responses of " + std::to_string(h->N) +
                    " taps, more than an HRTF needs (" + std::to_string(kMaxTaps) + ")");
    if (static_cast<long long>(h->M) * h->R * h->N > kMaxResponseValues)
        return fail("holds more response data than any HRTF set needs");
    // The exact size fixes the layout that the copy below relies on: measurement m's receiver r
    // starts at (m * 2 + r) * N.
    if (h->DataIR.elements != h->M * h->R * h->N || !h->DataIR.values)
        return fail("has a Data.IR array of the wrong size");
    if (h->DataSamplingRate.elements < 1 || !h->DataSamplingRate.values)
        return fail("gives no sample rate");
    // Only the first rate is read. A file with differing rates is left to mysofa_check.
    const double rate = h->DataSamplingRate.values[0];
    // The rate must be within 1e-3 of a whole number: 44100.0004 passes and is rounded to 44100
    // when m.rate is set, while 44100.5 is refused.
    if (!std::isfinite(rate) || rate < kLowestRate || rate > kHighestRate ||
        std::fabs(rate - std::round(rate)) > 1e-3)
        return fail("gives a sample rate of " + std::to_string(rate) + " Hz (expected a whole " +
                    "number of Hz from 8000 to 384000)");
    // The reported measurement is 1-based. With N = 256, value 600 lies in measurement 600 / 512 =
    // 1, shown as "measurement 2".
    for (size_t i = 0; i < h->DataIR.elements; ++i)
        if (!std::isfinite(h->DataIR.values[i]))
            return fail(
                "holds a value that is not a number, or infinite, in its responses "
                "(measurement " +
                std::to_string(i / (h->R * h->N) + 1) + ")");
    for (unsigned i = 0; i < h->SourcePosition.elements; ++i)
        if (!std::isfinite(h->SourcePosition.values[i]))
            return fail("holds a source position that is not a number");
    // Three coordinates per measurement are required because the conversion loop reads values 3m
    // .. 3m + 2.
    if (h->SourcePosition.elements != h->M * 3) return fail("lacks a position per measurement");

    err = mysofa_check(h.get());
    if (err != MYSOFA_OK) return fail(CheckProblem(err));

    // Every position to cartesian (what the lookup needs), and each source's direction kept
    // in spherical form for the grid.
    mysofa_tocartesian(h.get());
    const unsigned M = h->M, N = h->N;
    std::vector<Direction> directions(M);
    for (unsigned m = 0; m < M; ++m) {
        float p[3] = {h->SourcePosition.values[3 * m], h->SourcePosition.values[3 * m + 1],
                      h->SourcePosition.values[3 * m + 2]};
        mysofa_c2s(p);
        // fmod keeps the sign, so -90 stays -90 and the next line makes it 270.
        float az = std::fmod(p[0], 360.0f);
        if (az < 0) az += 360.0f;
        directions[m] = {az, p[1], p[2]};
    }
    // The left ear is the receiver on the positive y axis (SOFA's y points to the left).
    int left = 0;
    // Values 1 and 4 are the y coordinates of receivers 0 and 1. Without two receiver positions,
    // or on a tie, receiver 0 is the left ear.
    if (h->ReceiverPosition.elements >= 6 && h->ReceiverPosition.values)
        left = h->ReceiverPosition.values[1] >= h->ReceiverPosition.values[4] ? 0 : 1;

    // The file's own delays (Data.Delay, in samples, one per ear or per measurement and ear)
    // belong in front of its responses.
    std::vector<int> delay(static_cast<size_t>(M) * 2, 0);
    // Two values are shared by every measurement, 2M values give one per measurement and ear, and
    // any other count leaves every delay at 0.
    const unsigned delays = h->DataDelay.elements;
    for (unsigned m = 0; m < M; ++m) {
        for (unsigned r = 0; r < 2; ++r) {
            float d = 0;
            if (delays == 2) d = h->DataDelay.values[r];
            if (delays == 2 * M) d = h->DataDelay.values[m * 2 + r];
            // The limit is 10 ms in samples, 480 at 48000 Hz. Each delay is rounded to a whole
            // sample.
            if (!std::isfinite(d) || d < 0 || d > 0.01 * rate)
                return fail("has a delay (Data.Delay) that is negative or longer than 10 ms");
            delay[m * 2 + r] = static_cast<int>(std::lround(d));
        }
    }
    // Every response is lengthened by the longest delay (m.length = N + longest_delay), so any
    // response fits behind its own delay.
    int longest_delay = 0;
    for (int d : delay) longest_delay = std::max(longest_delay, d);

    // The horizontal plane must be covered well enough to interpolate what the grid needs.
    std::vector<float> level;
    for (const Direction& d : directions)
        if (std::fabs(d.elevation) <= 15.0f) level.push_back(d.azimuth);
    std::sort(level.begin(), level.end());
    if (level.empty())
        return fail(
            "has no measurement within 15 degrees of the horizontal plane, where the "
            "virtual loudspeakers are");
    // The search starts from the wrap-around gap across 0/360 degrees. With azimuths from 10 to
    // 350 that gap is 360 - 350 + 10 = 20. A single measurement leaves a gap of 360 degrees and is
    // refused.
    double widest = 360.0 - level.back() + level.front();
    double from = level.back();
    for (size_t i = 1; i < level.size(); ++i) {
        if (level[i] - level[i - 1] > widest) {
            widest = level[i] - level[i - 1];
            from = level[i - 1];
        }
    }
    // The 0.01 slack lets a grid spaced exactly 30 degrees pass despite float rounding.
    if (widest > kWidestGap + 0.01) {
        char text[256];
        std::snprintf(text, sizeof text,
                      "leaves a gap of %.0f degrees near the horizontal plane: no measurement "
                      "between azimuth %.1f and %.1f degrees (SOFA's azimuth, counter-clockwise); "
                      "gaps up to %.0f degrees can be interpolated",
                      widest, from, std::fmod(from + widest, 360.0), kWidestGap);
        return fail(text);
    }

    // The radius the grid's directions are looked up at: the median of the measurements'.
    std::vector<float> radii;
    radii.reserve(directions.size());
    for (const Direction& d : directions) radii.push_back(d.radius);
    // nth_element only partly reorders the radii. For an even count it picks the upper middle:
    // with four radii, the third smallest.
    const auto middle = static_cast<std::ptrdiff_t>(radii.size() / 2);
    std::nth_element(radii.begin(), radii.begin() + middle, radii.end());
    const float radius = radii[radii.size() / 2];

    // The lookup and the neighbourhood are built only after every check has passed, and a failure
    // of either gets the same sentence.
    std::unique_ptr<MYSOFA_LOOKUP, LookupDeleter> lookup(mysofa_lookup_init(h.get()));
    if (!lookup) return fail("has source positions libmysofa cannot search");
    std::unique_ptr<MYSOFA_NEIGHBORHOOD, NeighbourhoodDeleter> neighbours(
        mysofa_neighborhood_init(h.get(), lookup.get()));
    if (!neighbours) return fail("has source positions libmysofa cannot search");

    Measurements m;
    m.rate = static_cast<int>(std::lround(rate));
    m.length = static_cast<int>(N) + longest_delay;
    m.measured = static_cast<int>(M);
    m.title = Attribute(h->attributes, "Title");
    // Without a Title, the title becomes "DatabaseName, ListenerShortName", or whichever of the
    // two is present, or stays empty.
    if (m.title.empty()) {
        m.title = Attribute(h->attributes, "DatabaseName");
        const std::string subject = Attribute(h->attributes, "ListenerShortName");
        if (!subject.empty()) m.title += (m.title.empty() ? "" : ", ") + subject;
    }
    // The buffer is zero-filled, so the taps before each delay and after each response stay
    // silent.
    m.ir.assign(static_cast<size_t>(GridSize()) * 2 * m.length, 0.0f);
    // Scratch space for mysofa_interpolate: one response per ear, N taps each.
    std::vector<float> fir(static_cast<size_t>(2) * N);
    for (int e = 0; e < kRingCount; ++e) {
        for (int k = 0; k < kRings[e].azimuths; ++k) {
            // Converts the grid's clockwise azimuth to SOFA's counter-clockwise one: k = 18 of 72
            // is 90 degrees right, which is SOFA azimuth 270.
            const double toward_right = k * 360.0 / kRings[e].azimuths;
            const double sofa_azimuth = std::fmod(360.0 - toward_right, 360.0);
            const double elevation = kRings[e].elevation;
            // A measurement of exactly this direction is taken as it is (the one nearest the
            // median radius when there are several).
            int exact = -1;
            // An exact match needs elevation and circular azimuth both within 0.01 degree (359.995
            // against 0 differs by 0.005). On a ring at plus or minus 90 degrees the azimuth is
            // ignored. On equal radius distances the earlier measurement is kept.
            for (unsigned i = 0; i < M; ++i) {
                double d = std::fabs(directions[i].azimuth - sofa_azimuth);
                d = std::min(d, 360.0 - d);
                const bool pole = std::fabs(elevation) == 90.0;
                if (std::fabs(directions[i].elevation - elevation) < 0.01 && (pole || d < 0.01) &&
                    (exact < 0 || std::fabs(directions[i].radius - radius) <
                                      std::fabs(directions[exact].radius - radius)))
                    exact = static_cast<int>(i);
            }
            const float* source = nullptr;
            int ear_delay[2] = {0, 0};
            if (exact >= 0) {
                source = &h->DataIR.values[static_cast<size_t>(exact) * 2 * N];
                ear_delay[0] = delay[exact * 2];
                ear_delay[1] = delay[exact * 2 + 1];
                ++m.exact;
            } else {
                // The grid direction, taken at the median radius, is converted to cartesian form
                // for the lookup.
                float p[3] = {static_cast<float>(sofa_azimuth), static_cast<float>(elevation),
                              radius};
                mysofa_s2c(p);
                float c[3] = {p[0], p[1], p[2]};
                const int nearest = mysofa_lookup(lookup.get(), c);
                if (nearest < 0) return fail("has source positions libmysofa cannot search");
                int* around = mysofa_neighborhood(neighbours.get(), nearest);
                float fir_delays[2] = {0, 0};
                float q[3] = {p[0], p[1], p[2]};
                source = mysofa_interpolate(h.get(), q, nearest, around, fir.data(), fir_delays);
                // An interpolated direction takes the delays of its nearest measurement.
                ear_delay[0] = delay[nearest * 2];
                ear_delay[1] = delay[nearest * 2 + 1];
                ++m.interpolated;
            }
            const int index = GridIndex(e, k);
            for (int ear = 0; ear < 2; ++ear) {
                // Grid ear 0 is always the left receiver. N taps are copied after that receiver's
                // delay, which fits within m.length.
                const int receiver = ear == 0 ? left : 1 - left;
                float* to = &m.ir[(static_cast<size_t>(index) * 2 + ear) * m.length];
                std::copy_n(source + static_cast<size_t>(receiver) * N, N,
                            to + ear_delay[receiver]);
            }
        }
    }
    // A silent response has no direction to give.
    for (int p = 0; p < GridSize(); ++p) {
        for (int ear = 0; ear < 2; ++ear) {
            const float* r = m.Ear(p, ear == 0);
            double energy = 0;
            for (int i = 0; i < m.length; ++i) energy += static_cast<double>(r[i]) * r[i];
            if (!(energy > 1e-20)) return fail("holds silent responses");
        }
    }
    (void)kPi;
    *out = std::move(m);
    return true;
}

}  // namespace sofa
