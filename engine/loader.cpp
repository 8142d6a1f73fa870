// loader.cpp - reads a preset library file ("qorb.psl") into a PresetLibrary: the shared sample
// formats and every preset with its effect nodes (created, given their parameters and opened)
// and its control slots.
#include <charconv>
#include <cstdio>
#include <cstring>

#include "engine/engine_internal.h"
#include "profile/profile.h"

namespace {

// A number with a fraction, read as a text field: sign, digits, point, exponent. Whatever does
// not parse is 0, as is an empty text. Independent of the process's locale.
float ParseNumber(const char* text) {
    const char* first = text;
    while (*first == ' ') ++first;
    bool negative = false;
    if (*first == '+' || *first == '-') negative = *first++ == '-';
    float v = 0.0f;
    const auto result = std::from_chars(first, first + std::strlen(first), v);
    if (result.ec != std::errc()) return 0.0f;
    return negative ? -v : v;
}

// The next number field of the found value; false at an empty field or the line end.
bool ReadNumber(ProfileFile* h, float* out) {
    char text[64];
    if (!ProfileReadString(h, text, sizeof(text)) || text[0] == '\0') return false;
    *out = ParseNumber(text);
    return true;
}

void ReadFormat(ProfileFile* h, SampleFormat* format) {
    int32_t rate = 0, bits = 0, channels = 0;
    ProfileGetInt(h, "Rate", &rate);
    ProfileGetInt(h, "BitsPerSample", &bits);
    ProfileGetInt(h, "Channels", &channels);
    SetSampleFormat(format, static_cast<uint32_t>(rate), static_cast<uint16_t>(bits),
                    static_cast<uint16_t>(channels));
}

// Builds the effects of the selected preset section into preset.
FxStatus ReadEffects(ProfileFile* h, Preset* preset) {
    char key[16];
    for (uint32_t e = 0; e < 10000; ++e) {
        FormatIndexedKey(key, "Effect", e);
        if (!ProfileFindKey(h, key)) break;  // the first missing number ends the list
        int32_t id = 0;
        if (!ProfileReadInt(h, &id)) return FX_ERR_NO_INTERFACE;
        EffectInterface* iface = nullptr;
        if (FindInterface(static_cast<uint32_t>(id), &iface) != FX_OK) return FX_ERR_NO_INTERFACE;
        const uint32_t bytes = iface->node_size > sizeof(EffectNode)
                                   ? iface->node_size
                                   : static_cast<uint32_t>(sizeof(EffectNode));
        EffectNode* node = static_cast<EffectNode*>(EngineAlloc(bytes));
        if (!node) return FX_ERR_NOMEM;
        std::memset(node, 0, bytes);
        node->iface = iface;
        int32_t value = 0;
        if (ProfileReadInt(h, &value)) node->line_value2 = value;
        value = 0;
        if (ProfileReadInt(h, &value)) node->mode = static_cast<uint32_t>(value);
        value = 0;
        if (ProfileReadInt(h, &value)) node->line_value4 = value;
        // Parameter values in index order, up to the first empty field or the line end. The
        // effect's answer does not matter: spare values land in slots nothing reads.
        float param = 0.0f;
        for (uint32_t i = 0; ReadNumber(h, &param); ++i) iface->SetParam(node, i, param);
        const FxStatus status = AppendEffect(preset, node);
        if (status != FX_OK) {
            EngineFree(node);
            return status;
        }
    }
    return FX_OK;
}

void ReadControls(ProfileFile* h, Preset* preset) {
    char key[16];
    for (uint32_t s = 0; s < PRESET_CONTROL_SLOTS; ++s) {
        FormatIndexedKey(key, "Ctrl", s);
        if (!ProfileFindKey(h, key)) continue;  // slots may have gaps
        ControlSlot& slot = preset->controls[s];
        int32_t v = 0;
        if (ProfileReadInt(h, &v)) slot.flags = static_cast<uint32_t>(v);
        v = 0;
        if (ProfileReadInt(h, &v)) slot.iface_id = static_cast<uint32_t>(v);
        v = 0;
        if (ProfileReadInt(h, &v)) slot.occurrence = static_cast<uint32_t>(v);
        v = 0;
        if (ProfileReadInt(h, &v)) slot.param_index = static_cast<uint32_t>(v);
        ProfileReadString(h, slot.name, sizeof(slot.name));  // 31 characters kept
        ReadNumber(h, &slot.minimum);
        ReadNumber(h, &slot.maximum);
        ReadNumber(h, &slot.initial);
    }
}

}  // namespace

void FormatIndexedKey(char* dest, const char* prefix, uint32_t number) {
    if (!dest || !prefix || number >= 10000) return;
    std::sprintf(dest, "%s%04u", prefix, static_cast<unsigned>(number));
}

FxStatus LoadPresetLibrary(PresetLibrary** out, const char* path) {
    if (out) *out = nullptr;
    if (!out || !path) return FX_ERR_NOT_FOUND;
    ProfileFile file;
    if (!ProfileOpen(&file, path)) return FX_ERR_NOT_FOUND;
    PresetLibrary* library = static_cast<PresetLibrary*>(EngineAlloc(sizeof(PresetLibrary)));
    if (!library) {
        ProfileClose(&file);
        return FX_ERR_NOMEM;
    }
    std::memset(library, 0, sizeof(*library));

    if (ProfileFindSection(&file, "LIBRARY")) {
        ProfileGetString(&file, "Description", library->description, sizeof(library->description));
        ProfileGetString(&file, "Author", library->author, sizeof(library->author));
    }
    if (ProfileFindSection(&file, "INPUTFMT")) ReadFormat(&file, &library->input_format);
    if (ProfileFindSection(&file, "OUTPUTFMT")) ReadFormat(&file, &library->output_format);

    FxStatus status = FX_OK;
    char section[16];
    for (uint32_t k = 0; k < 10000 && status == FX_OK; ++k) {
        FormatIndexedKey(section, "PRESET", k);
        if (!ProfileFindSection(&file, section)) break;  // the first missing number ends it
        Preset* preset = static_cast<Preset*>(EngineAlloc(sizeof(Preset)));
        if (!preset) {
            status = FX_ERR_NOMEM;
            break;
        }
        std::memset(preset, 0, sizeof(*preset));
        preset->next = library->presets;
        library->presets = preset;

        ProfileGetString(&file, "Description", preset->description, sizeof(preset->description));
        int32_t flags = 0;
        ProfileGetInt(&file, "Flags", &flags);
        // Only the file's bits (0-27, and 31 for a streaming preset): flushing and started are
        // request state, not for a file to set.
        preset->flags = static_cast<uint32_t>(flags) & PRESET_FILE_FLAGS;
        preset->input_format = &library->input_format;
        preset->output_format = &library->output_format;
        preset->block_ms = 200;
        // A library whose input rate is not yet known (no [INPUTFMT]) still loads; its presets
        // get buffers when they are prepared for a real rate.
        if (AllocateBuffers(preset) == FX_ERR_NOMEM) {
            status = FX_ERR_NOMEM;
            break;
        }
        status = ReadEffects(&file, preset);
        if (status != FX_OK) break;
        ReadControls(&file, preset);
        BindControls(preset);
    }

    *out = library;
    ProfileClose(&file);  // nothing was edited: the file is not written
    if (status != FX_OK) return status;
    return library->presets ? FX_OK : FX_ERR_NO_PRESETS;
}
