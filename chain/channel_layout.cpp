// channel_layout.cpp - the layouts of multichannel input (chain/channel_layout.h).
#include "chain/channel_layout.h"

#include <algorithm>
#include <cstring>

namespace surround {

namespace {

// Pairs a channel's written name with its enum value; NameOf, DescribeLayout and ParseLayout all
// search this one table.
struct Name {
    const char* text;
    Channel channel;
};
// ParseLayout upper-cases what it reads before comparing, so every name here must stay in capitals
// to be found.
constexpr Name kNames[] = {
    {"FL", Channel::kFrontLeft},     {"FR", Channel::kFrontRight}, {"FC", Channel::kCentre},
    {"LFE", Channel::kLowFrequency}, {"BL", Channel::kBackLeft},   {"BR", Channel::kBackRight},
    {"SL", Channel::kSideLeft},      {"SR", Channel::kSideRight},
};

// Linear search over the eight names; a Channel value not in the table yields "?" rather than a
// null pointer.
const char* NameOf(Channel c) {
    for (const Name& n : kNames)
        if (n.channel == c) return n.text;
    return "?";
}

// Searches only the first `channels` entries of `order`, so entries left over beyond the count
// never count as present.
bool Has(const ChannelLayout& layout, Channel c) {
    return std::find(layout.order, layout.order + layout.channels, c) !=
           layout.order + layout.channels;
}

// Entries past the list's length keep ChannelLayout's default values; they are harmless because
// every reader stops at `channels`.
ChannelLayout Make(std::initializer_list<Channel> channels) {
    ChannelLayout layout;
    layout.channels = static_cast<int>(channels.size());
    std::copy(channels.begin(), channels.end(), layout.order);
    return layout;
}

using C = Channel;

}  // namespace

// Compares only the used entries, so two layouts with different leftovers past `channels` are
// still equal.
bool ChannelLayout::operator==(const ChannelLayout& other) const {
    return channels == other.channels && std::equal(order, order + channels, other.order);
}

ChannelLayout StereoLayout() {
    return Make({C::kFrontLeft, C::kFrontRight});
}
ChannelLayout Layout51() {
    return Make(
        {C::kFrontLeft, C::kFrontRight, C::kCentre, C::kLowFrequency, C::kBackLeft, C::kBackRight});
}
ChannelLayout Layout71() {
    return Make({C::kFrontLeft, C::kFrontRight, C::kCentre, C::kLowFrequency, C::kBackLeft,
                 C::kBackRight, C::kSideLeft, C::kSideRight});
}

// On false *layout is left as it was, so callers must test the result before using it.
bool StandardLayout(int channels, ChannelLayout* layout) {
    switch (channels) {
        case 2:
            *layout = StereoLayout();
            return true;
        case 6:
            *layout = Layout51();
            return true;
        case 8:
            *layout = Layout71();
            return true;
        default:
            return false;
    }
}

// The same channels as the standard 5.1 and 7.1 in another order, so CheckLayout accepts these
// layouts too.
bool VorbisLayout(int channels, ChannelLayout* layout) {
    switch (channels) {
        case 2:
            *layout = StereoLayout();
            return true;
        case 6:
            *layout = Make({C::kFrontLeft, C::kCentre, C::kFrontRight, C::kBackLeft, C::kBackRight,
                            C::kLowFrequency});
            return true;
        case 8:
            *layout = Make({C::kFrontLeft, C::kCentre, C::kFrontRight, C::kSideLeft, C::kSideRight,
                            C::kBackLeft, C::kBackRight, C::kLowFrequency});
            return true;
        default:
            return false;
    }
}

bool CheckLayout(const ChannelLayout& layout, std::string* problem) {
    const int n = layout.channels;
    if (n != 2 && n != 6 && n != 8) {
        *problem = "a layout of " + std::to_string(n) +
                   " channels cannot be placed (stereo, 5.1 and 7.1 can: 2, 6 or 8 channels)";
        return false;
    }
    // Pairwise check, at most 28 comparisons for eight channels; it reports the first later entry
    // that repeats an earlier one, e.g. "FL FR FL ..." fails at i=2 naming FL.
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < i; ++j) {
            if (layout.order[i] == layout.order[j]) {
                std::string text = "the layout names ";
                text.append(NameOf(layout.order[i])).append(" twice");
                *problem = text;
                return false;
            }
        }
    }
    const bool front = Has(layout, C::kFrontLeft) && Has(layout, C::kFrontRight);
    const bool back = Has(layout, C::kBackLeft) && Has(layout, C::kBackRight);
    const bool side = Has(layout, C::kSideLeft) && Has(layout, C::kSideRight);
    const bool centre = Has(layout, C::kCentre) && Has(layout, C::kLowFrequency);
    // Example: six channels FL FR FC LFE SL SR give front, centre and side true, so they fit. With
    // eight channels and no repeats, needing all four pairs means each of the eight names appears
    // exactly once.
    const bool fits = n == 2   ? front
                      : n == 6 ? front && centre && (back || side)
                               : front && centre && back && side;
    if (!fits) {
        *problem = "the layout " + DescribeLayout(layout) +
                   " cannot be placed: stereo is FL FR, 5.1 FL FR FC LFE and a surround pair (BL "
                   "BR or SL SR), 7.1 all of FL FR FC LFE BL BR SL SR";
        return false;
    }
    return true;
}

// Builds into a local and writes *layout only once CheckLayout passes, so a failed parse leaves
// the caller's layout untouched.
bool ParseLayout(const std::string& text, ChannelLayout* layout, std::string* problem) {
    ChannelLayout parsed;
    if (text == "stereo" || text == "2.0") {
        parsed = StereoLayout();
    } else if (text == "5.1") {
        parsed = Layout51();
    } else if (text == "7.1") {
        parsed = Layout71();
    } else {
        parsed.channels = 0;
        size_t at = 0;
        // Using <= also reads the piece after the last comma. Tracing "FL,FR": "FL" is read and at
        // becomes 3; no further comma, so end=5 and "FR" is read; at becomes 6 and the loop stops.
        // An empty text or a trailing comma gives an empty name, which matches nothing and fails.
        while (at <= text.size()) {
            size_t end = text.find(',', at);
            if (end == std::string::npos) end = text.size();
            std::string name = text.substr(at, end - at);
            for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            const Name* found = std::find_if(std::begin(kNames), std::end(kNames),
                                             [&](const Name& n) { return name == n.text; });
            if (found == std::end(kNames)) {
                *problem = "'" + text +
                           "' is not a layout: stereo, 5.1, 7.1, or channel names in their order "
                           "separated by commas (FL FR FC LFE BL BR SL SR)";
                return false;
            }
            // Tested before the store, so a ninth name is refused rather than written past
            // `order`.
            if (parsed.channels == kMaxChannels) {
                *problem = "'" + text + "' names more than 8 channels";
                return false;
            }
            parsed.order[parsed.channels++] = found->channel;
            at = end + 1;
        }
    }
    if (!CheckLayout(parsed, problem)) return false;
    *layout = parsed;
    return true;
}

// Names separated by single spaces; a layout of zero channels gives an empty string.
std::string DescribeLayout(const ChannelLayout& layout) {
    std::string text;
    for (int i = 0; i < layout.channels; ++i) {
        if (i > 0) text.push_back(' ');
        text.append(NameOf(layout.order[i]));
    }
    return text;
}

// Negative is the listener's left. Outside 7.1, back and side surrounds share ±110, so either pair
// stands at the same place; in 7.1 they separate to ±150 and ±90.
float ChannelAzimuth(Channel channel, const ChannelLayout& layout) {
    const bool seven = layout.channels == 8;
    switch (channel) {
        case C::kFrontLeft:
            return -30.0f;
        case C::kFrontRight:
            return 30.0f;
        case C::kCentre:
        case C::kLowFrequency:
            return 0.0f;
        case C::kBackLeft:
            return seven ? -150.0f : -110.0f;
        case C::kBackRight:
            return seven ? 150.0f : 110.0f;
        case C::kSideLeft:
            return seven ? -90.0f : -110.0f;
        case C::kSideRight:
            return seven ? 90.0f : 110.0f;
    }
    // Reached only by a value outside the enum's eight cases.
    return 0.0f;
}

void TrebleShare(Channel channel, float* left, float* right) {
    constexpr float kHalfPower = 0.70710678f;
    *left = *right = 0.0f;
    switch (channel) {
        case C::kFrontLeft:
            *left = 1.0f;
            break;
        case C::kFrontRight:
            *right = 1.0f;
            break;
        case C::kCentre:
            *left = *right = kHalfPower;
            break;
        case C::kBackLeft:
        case C::kSideLeft:
            *left = kHalfPower;
            break;
        case C::kBackRight:
        case C::kSideRight:
            *right = kHalfPower;
            break;
        case C::kLowFrequency:
            break;
    }
}

}  // namespace surround
