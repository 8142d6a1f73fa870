// designed.cpp - xcancel_measure --designed: the designed canceller against plain stereo and the
// fixed canceller, at the ears of the built-in set's head as designed for, turned 5 and 10
// degrees, and moved 2 cm to the side; with the colour and the largest filter gain.
#include "tools/xcancel_measure/designed.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "effects/canceller.h"
#include "effects/canceller_table.h"
#include "xtalk/design.h"
#include "xtalk/sets.h"
#include "xtalk/simulate.h"

namespace {

// The fixed canceller as the chain runs it at Medium quality, as impulse responses over a
// second (its recursion has died away by then).
xtalk::Responses FixedResponses(int rate, int angle) {
    std::vector<float> r[4];
    const auto hz = static_cast<uint32_t>(rate);
    tuvo::CancellerImpulseResponses(tuvo::CancellerTableFor(hz), hz, static_cast<float>(angle),
                                    1.0f, hz, r);
    return xtalk::ResponsesOf(r);
}

}  // namespace

int MeasureDesigned(int rate, const std::vector<int>& angles, bool low_latency) {
    std::string problem;
    const xtalk::SetPointer set = xtalk::BuiltInSet(rate, &problem);
    if (!set) {
        std::fprintf(stderr, "xcancel_measure: %s\n", problem.c_str());
        return 1;
    }
    const xtalk::Form form = low_latency ? xtalk::Form::kLowLatency : xtalk::Form::kStandard;
    const xtalk::Layout layout = xtalk::LayoutFor(rate, form);
    std::printf("Designed canceller, built-in set at %d Hz, %s form: %d taps, latency %.2f ms\n",
                rate, low_latency ? "low-latency" : "standard", layout.taps,
                1000.0 * layout.latency() / rate);
    std::printf(
        "Mean separation 250 Hz - 4 kHz (dB) at simulated ears; colour = largest octave "
        "difference from plain stereo (dB)\n\n");
    std::printf(
        "| angle | canceller | matched | turned 5 | turned 10 | moved 2 cm | colour | "
        "largest gain |\n|---|---|---|---|---|---|---|---|\n");
    const xtalk::Head heads[] = {{}, {5.0, 0.0, 1.0}, {10.0, 0.0, 1.0}, {0.0, 0.02, 1.0}};
    for (int angle : angles) {
        xtalk::Filters filters;
        if (!xtalk::Design(*set, rate, angle, form, &filters, &problem)) {
            std::fprintf(stderr, "xcancel_measure: %s\n", problem.c_str());
            return 1;
        }
        const bool fixed_exists = angle == 10 || angle == 20 || angle == 30 || angle == 40;
        struct Row {
            const char* name;
            xtalk::Responses responses;
            double gain;
        };
        std::vector<Row> rows = {{"plain stereo", xtalk::PlainStereo(), 0.0}};
        if (fixed_exists) rows.push_back({"fixed", FixedResponses(rate, angle), NAN});
        rows.push_back({"designed", xtalk::ResponsesOf(filters), xtalk::LargestGainDb(filters)});
        for (const Row& row : rows) {
            std::printf("| %d | %s |", angle, row.name);
            double colour = 0.0;
            for (const xtalk::Head& head : heads) {
                const xtalk::Figures fig = xtalk::Simulate(*set, angle, head, row.responses);
                std::printf(" %.1f |", fig.mean_separation);
                if (&head == &heads[0]) colour = fig.largest_colour;
            }
            std::printf(" %.2f |", colour);
            if (std::isnan(row.gain))
                std::printf(" - |\n");
            else
                std::printf(" %.1f |\n", row.gain);
        }
    }
    return 0;
}
