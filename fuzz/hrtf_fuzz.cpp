// hrtf_fuzz.cpp - the HRTF set parser on any info text and coefficient block, then cursor
// lookups over the whole sphere and steps around each ring on the set it built:
//
//   input = info text "\n@@block@@\n" coefficient block
//
// Every record a cursor hands out is read whole, so that the address sanitizer sees a record
// that reaches past the block.
#include <cstring>
#include <vector>

#include "effects/hrtf.h"
#include "effects/hrtf_grid.h"
#include "fuzz/fuzz_support.h"

namespace {

volatile float g_sink;

void ReadRecord(const tuvo::HrtfSet& set, const tuvo::HrtfCursor& c) {
    const float* left = nullptr;
    const float* right = nullptr;
    tuvo::HrtfCursorPair(c, &left, &right);
    float sum = tuvo::HrtfCursorAzimuth(c) + (set.itd ? tuvo::HrtfCursorItd(c) : 0.0f);
    const int32_t n = set.stored_taps + set.extra_length;
    for (int32_t i = 0; i < n; ++i) sum += (left ? left[i] : 0.0f) + (right ? right[i] : 0.0f);
    g_sink = sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr std::string_view kMark = "\n@@block@@\n";
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    const size_t at = all.find(kMark);
    if (at == std::string_view::npos) return 0;
    const std::string info(all.substr(0, at));
    const std::string_view bytes = all.substr(at + kMark.size());
    const size_t block_size = bytes.size();
    // The parser converts the block in place and wants it aligned for floats.
    std::vector<float> block((block_size + 3) / 4);
    if (block_size) std::memcpy(block.data(), bytes.data(), block_size);
    tuvo::HrtfError error{};
    tuvo::HrtfSet* set =
        tuvo::HrtfSetParse("fuzz", info.data(), info.size(), block.data(), block_size, &error);
    if (!set) return 0;
    const float angles[] = {-1e9f, -720.0f, -181.0f, -90.0f, -45.5f, -0.25f,  0.0f,
                            0.25f, 30.0f,   90.0f,   179.9f, 180.0f, 359.99f, 1e9f};
    for (float elevation : angles) {
        for (float azimuth : angles) {
            tuvo::HrtfCursor c = tuvo::HrtfCursorFind(set, elevation, azimuth);
            ReadRecord(*set, c);
            for (int step = 0; step < 3; ++step) {
                tuvo::HrtfCursorStep(&c, step == 1 ? -1 : 1);
                ReadRecord(*set, c);
            }
        }
    }
    for (int32_t ring = -1; ring <= set->rings; ++ring) {
        ReadRecord(*set, tuvo::HrtfCursorOnRing(set, ring, 123.0f));
    }
    tuvo::HrtfSetFree(set);
    return 0;
}
