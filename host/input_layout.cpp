// input_layout.cpp - the layout of an input file's channels (host/input_layout.h).
#include "host/input_layout.h"

#include <taglib/flacfile.h>
#include <taglib/xiphcomment.h>

#include <cstdlib>
#include <vector>

namespace halvora {

namespace {

using surround::Channel;

// libsndfile's channel names that have a place, and what that place is.
bool ChannelOfMap(int map, Channel* channel) {
    // Maps one of libsndfile's channel-map values to a loudspeaker. The plain left, right and
    // centre names count as the front ones, so a stereo file's map gives the front pair. Any other
    // value, such as a top or rear-centre channel, returns false and leaves *channel untouched.
    switch (map) {
        case SF_CHANNEL_MAP_LEFT:
        case SF_CHANNEL_MAP_FRONT_LEFT:
            *channel = Channel::kFrontLeft;
            return true;
        case SF_CHANNEL_MAP_RIGHT:
        case SF_CHANNEL_MAP_FRONT_RIGHT:
            *channel = Channel::kFrontRight;
            return true;
        case SF_CHANNEL_MAP_CENTER:
        case SF_CHANNEL_MAP_FRONT_CENTER:
            *channel = Channel::kCentre;
            return true;
        case SF_CHANNEL_MAP_LFE:
            *channel = Channel::kLowFrequency;
            return true;
        case SF_CHANNEL_MAP_REAR_LEFT:
            *channel = Channel::kBackLeft;
            return true;
        case SF_CHANNEL_MAP_REAR_RIGHT:
            *channel = Channel::kBackRight;
            return true;
        case SF_CHANNEL_MAP_SIDE_LEFT:
            *channel = Channel::kSideLeft;
            return true;
        case SF_CHANNEL_MAP_SIDE_RIGHT:
            *channel = Channel::kSideRight;
            return true;
        default:
            return false;
    }
}

// True only for the Ogg container holding Vorbis or Opus audio, whose channels follow the Vorbis
// order; any other Ogg subformat falls through to the standard order.
bool VorbisFamily(int format) {
    const int sub = format & SF_FORMAT_SUBMASK;
    return (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG &&
           (sub == SF_FORMAT_VORBIS || sub == SF_FORMAT_OPUS);
}

}  // namespace

bool LayoutOfMask(unsigned long mask, int channels, surround::ChannelLayout* layout) {
    // The mask's bits in the order the channels appear.
    struct Bit {
        unsigned long bit;
        Channel channel;
    };
    // Bits outside this table make the mask fail below, even when the count matches. Example: mask
    // 0x60F with 6 channels takes bits 0x1, 0x2, 0x4, 0x8, 0x200 and 0x400 in this order, giving
    // FL FR FC LFE SL SR.
    static const Bit kBits[] = {
        {0x1, Channel::kFrontLeft},    {0x2, Channel::kFrontRight},  {0x4, Channel::kCentre},
        {0x8, Channel::kLowFrequency}, {0x10, Channel::kBackLeft},   {0x20, Channel::kBackRight},
        {0x200, Channel::kSideLeft},   {0x400, Channel::kSideRight},
    };
    unsigned long known = 0;
    surround::ChannelLayout out;
    out.channels = 0;
    for (const Bit& b : kBits) {
        known |= b.bit;
        if ((mask & b.bit) == 0) continue;
        // Keeps out.order from overflowing before the count is compared with `channels`.
        if (out.channels == surround::kMaxChannels) return false;
        out.order[out.channels++] = b.channel;
    }
    // `known` now holds every bit of the table, so any other set bit fails. So does a mask naming
    // more or fewer channels than the file has. *layout is written only after CheckLayout also
    // passes.
    if ((mask & ~known) != 0 || out.channels != channels) return false;
    std::string ignored;
    if (!surround::CheckLayout(out, &ignored)) return false;
    *layout = out;
    return true;
}

bool InputLayout(SNDFILE* sf, int format, int channels, const std::string& path,
                 const std::string& name, const std::string& given, surround::ChannelLayout* layout,
                 std::string* error) {
    // --layout wins over anything the file says, and it is taken for any channel count that
    // matches the file's.
    if (!given.empty()) {
        surround::ChannelLayout parsed;
        std::string problem;
        if (!surround::ParseLayout(given, &parsed, &problem)) {
            *error = "--layout: " + problem;
            return false;
        }
        if (parsed.channels != channels) {
            *error = "--layout " + given + " has " + std::to_string(parsed.channels) +
                     " channels, " + name + " has " + std::to_string(channels);
            return false;
        }
        *layout = parsed;
        return true;
    }
    // Without --layout only 2, 6 and 8 channels are placed, and this is checked before the file is
    // asked for a map.
    if (channels != 2 && channels != 6 && channels != 8) {
        *error = name + " has " + std::to_string(channels) +
                 " channels; stereo, 5.1 (6) and 7.1 (8) can be placed";
        return false;
    }
    // The file's own channel map, where its format has one.
    std::vector<int> map(static_cast<size_t>(channels), 0);
    // sf may be null, and the call fails for formats without a map. Either way the map is skipped,
    // and the tag or the default order decides.
    if (sf && sf_command(sf, SFC_GET_CHANNEL_MAP_INFO, map.data(),
                         static_cast<int>(map.size() * sizeof(int))) == SF_TRUE) {
        surround::ChannelLayout mapped;
        mapped.channels = channels;
        for (int c = 0; c < channels; ++c) {
            // One channel without a place fails the whole file instead of being guessed, and the
            // message points at --layout.
            if (!ChannelOfMap(map[static_cast<size_t>(c)], &mapped.order[c])) {
                *error = name + ": its channel " + std::to_string(c + 1) +
                         " has no place in stereo, 5.1 or 7.1 (give the layout with --layout)";
                return false;
            }
        }
        std::string problem;
        if (!surround::CheckLayout(mapped, &problem)) {
            *error = name + ": " + problem + " (give the layout with --layout)";
            return false;
        }
        *layout = mapped;
        return true;
    }
    // FLAC keeps a channel mask other than the standard order's as a tag.
    if ((format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC && !path.empty()) {
        // Opened by path without reading audio properties, so this needs a file on disk. Standard
        // input, with its empty path, gets the default order.
        TagLib::FLAC::File flac(path.c_str(), false);
        TagLib::Ogg::XiphComment* comment = flac.isValid() ? flac.xiphComment(false) : nullptr;
        if (comment && comment->contains("WAVEFORMATEXTENSIBLE_CHANNEL_MASK")) {
            const std::string text =
                comment->fieldListMap()["WAVEFORMATEXTENSIBLE_CHANNEL_MASK"].front().to8Bit();
            char* end = nullptr;
            // Base 0 accepts decimal, 0x-prefixed hex or 0-prefixed octal. Text with no digits, or
            // with anything after the number, is rejected like a mask that cannot be placed.
            const unsigned long mask = std::strtoul(text.c_str(), &end, 0);
            if (end == text.c_str() || *end != '\0' || !LayoutOfMask(mask, channels, layout)) {
                *error = name + ": its channel mask " + text +
                         " names channels that cannot be placed (give the layout with --layout)";
                return false;
            }
            // LayoutOfMask has already written *layout.
            return true;
        }
    }
    // With no map and no usable tag, Ogg Vorbis and Opus get the Vorbis order and everything else
    // the standard order.
    if (VorbisFamily(format)) return surround::VorbisLayout(channels, layout);
    return surround::StandardLayout(channels, layout);
}

}  // namespace halvora
