// profile_fuzz.cpp - the profile library on any file text, driven by an operation script:
//
//   input = file text [ "\n@@script@@\n" script ]
//
// Each operation of the script is a byte choosing the call, then its arguments (texts as a
// length byte and the bytes, numbers as four bytes). After the script the handle is closed,
// which writes the edited text back. Destinations are allocated at exactly the size given, so
// that the address sanitizer sees any byte written past them.
#include <cstring>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "profile/profile.h"

namespace {

// Every position of the handle inside the text (or unset), the text inside its buffer.
void CheckHandle(const ProfileFile& h) {
    if (h.length > h.capacity) __builtin_trap();
    for (uint32_t p : {h.section, h.header, h.key, h.value, h.field, h.line}) {
        if (p != kProfileNone && p > h.length) __builtin_trap();
    }
}

void Run(ProfileFile* h, fuzz::Script& s) {
    std::vector<char> dest;
    int32_t number = 0;
    for (int steps = 0; !s.done() && steps < 256; ++steps) {
        const uint8_t op = s.Byte();
        switch (op % 20) {
            case 0:
                ProfileFindSection(h, s.Text().c_str());
                break;
            case 1:
                ProfileFindKey(h, s.Text().c_str());
                break;
            case 2:
                ProfileFindNextKey(h, s.Text().c_str());
                break;
            case 3:
                ProfileReadInt(h, &number);
                break;
            case 4:
                dest.assign(s.Byte() + 1u, '\0');
                ProfileReadString(h, dest.data(), static_cast<uint32_t>(dest.size()));
                break;
            case 5:
                dest.assign(s.Byte() + 1u, '\0');
                ProfileReadLine(h, dest.data(), static_cast<uint32_t>(dest.size()));
                break;
            case 6:
                ProfileReplaceInt(h, s.Int());
                break;
            case 7:
                ProfileReplaceString(h, s.Text().c_str());
                break;
            case 8:
                ProfileGetInt(h, s.Text().c_str(), &number);
                break;
            case 9: {
                const std::string key = s.Text();
                dest.assign(s.Byte() + 1u, '\0');
                ProfileGetString(h, key.c_str(), dest.data(), static_cast<uint32_t>(dest.size()));
                break;
            }
            case 10:
                ProfileGetBool(h, s.Text().c_str());
                break;
            case 11: {
                const std::string key = s.Text();
                ProfileSetBool(h, key.c_str(), s.Byte() & 1);
                break;
            }
            case 12:
                ProfileDeleteKey(h, s.Text().c_str());
                break;
            case 13:
                ProfileDeleteSection(h, s.Text().c_str());
                break;
            case 14:
                ProfileAddSection(h, s.Text().c_str());
                break;
            case 15: {
                const std::string key = s.Text();
                const std::string text = s.Text();
                ProfilePutString(h, key.c_str(), text.c_str(), s.Byte());
                break;
            }
            case 16: {
                const std::string key = s.Text();
                const int32_t value = s.Int();
                const uint32_t width = s.Byte();
                ProfilePutInt(h, key.c_str(), value, width, (s.Byte() & 1) ? 16 : 10);
                break;
            }
            case 17:
                ParseHex(s.Text().c_str());
                break;
            case 18:
                HexDigitValue(static_cast<char>(s.Byte()));
                break;
            default: {
                const std::string a = s.Text();
                ProfileEqualsNoCase(a.c_str(), s.Text().c_str());
                break;
            }
        }
        CheckHandle(*h);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const size_t split = fuzz::ScriptStart(data, size);
    const std::string path = fuzz::PrivateFolder() + "/profile.ini";
    fuzz::WriteFile(path, data, split);
    const size_t script_at = split + (split < size ? std::strlen(fuzz::kScriptMark) : 0);
    fuzz::Script script(data + script_at, size - script_at);
    ProfileFile h;
    if (!ProfileOpen(&h, path.c_str())) return 0;
    Run(&h, script);
    ProfileClose(&h);
    return 0;
}
