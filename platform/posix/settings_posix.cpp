// settings_posix.cpp - the Linux stand-in for the current user's registry, and the files the
// plug-in unpacks at start.
//
// Every key lives in one text file, $XDG_CONFIG_HOME/halvora/settings:
//
//   [Software\Orvane\Halvora]
//   SpeakerAngle=dword:90
//   WindowState=hex:2c,00,00,00,...
//   Comment=sz:any text (backslash and line breaks escaped as \\ and \n)
//
// Lines starting with '#' or ';' and empty lines are comments: they are kept where they stand
// when the file is written again. A line that is none of these is reported with its file and
// line number (its text cut short and made printable) and left out.
//
// A key handle holds its own values in memory. Flushing reads the file again, replaces the
// key's section with the handle's values and writes the whole file to a temporary name that is
// then renamed over the old one, so readers see either the old or the new file, never a mix.
#include <fcntl.h>
#include <pwd.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace platform {

namespace {

// Value types, numbered as the registry numbers them.
constexpr int kTypeString = 1;
constexpr int kTypeBinary = 3;
constexpr int kTypeDword = 4;

// A value, or a comment line kept as it is (empty name, the line in comment).
struct Value {
    std::string name;
    int type = kTypeBinary;
    std::vector<uint8_t> bytes;
    std::string comment;
};

// A key's section; the comments above the first section form one with an empty path.
struct Section {
    std::string path;
    std::vector<Value> values;
};

bool IsComment(const std::string& line) {
    return line.empty() || line[0] == '#' || line[0] == ';';
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A line of the file for a message: at most 60 bytes of it, anything that is not printable
// ASCII written as \xNN, so that no byte of the file reaches the terminal as a control.
std::string Printable(const std::string& line) {
    constexpr size_t kShown = 60;
    std::string out;
    for (size_t i = 0; i < line.size() && i < kShown; ++i) {
        const unsigned char c = static_cast<unsigned char>(line[i]);
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    if (line.size() > kShown) out += "... (" + std::to_string(line.size()) + " bytes)";
    return out;
}

std::string HomeFolder() {
    const char* home = std::getenv("HOME");
    if (home && *home) return home;
    if (const passwd* pw = getpwuid(getuid())) {
        if (pw->pw_dir) return pw->pw_dir;
    }
    return {};
}

// $variable when it names an absolute folder (as the XDG rules ask), else ~/fallback.
std::string XdgFolder(const char* variable, const char* fallback) {
    const char* value = std::getenv(variable);
    if (value && value[0] == '/') return value;
    const std::string home = HomeFolder();
    if (home.empty()) return {};
    return home + "/" + fallback;
}

std::string SettingsFolder() {
    const std::string base = XdgFolder("XDG_CONFIG_HOME", ".config");
    return base.empty() ? std::string() : base + "/halvora";
}

std::string SettingsFile() {
    const std::string folder = SettingsFolder();
    return folder.empty() ? std::string() : folder + "/settings";
}

// mkdir -p; true when the folder exists afterwards.
bool MakeFolders(const std::string& folder) {
    if (folder.empty()) return false;
    std::string partial;
    size_t pos = 0;
    while (pos != std::string::npos) {
        pos = folder.find('/', pos + 1);
        partial = folder.substr(0, pos);
        if (partial.empty()) continue;
        if (mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    struct stat st {};
    return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool SamePath(const std::string& a, const std::string& b) {
    return strcasecmp(a.c_str(), b.c_str()) == 0;  // registry key names ignore case
}

std::string EscapeText(const std::vector<uint8_t>& bytes) {
    std::string out;
    for (uint8_t c : bytes) {
        if (c == 0) break;
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

bool UnescapeText(const std::string& text, std::vector<uint8_t>* bytes) {
    bytes->clear();
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\\') {
            if (++i >= text.size()) return false;
            switch (text[i]) {
                case '\\':
                    c = '\\';
                    break;
                case 'n':
                    c = '\n';
                    break;
                case 'r':
                    c = '\r';
                    break;
                default:
                    return false;
            }
        }
        bytes->push_back(static_cast<uint8_t>(c));
    }
    bytes->push_back(0);  // stored with its terminator, as the registry stores REG_SZ
    return true;
}

bool ParseValue(const std::string& line, Value* value) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos || eq == 0) return false;
    value->name = line.substr(0, eq);
    const std::string rest = line.substr(eq + 1);
    if (rest.rfind("dword:", 0) == 0) {
        const std::string digits = rest.substr(6);
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) {
            return false;
        }
        errno = 0;
        const unsigned long long n = std::strtoull(digits.c_str(), nullptr, 10);
        if (errno != 0 || n > 0xFFFFFFFFull) return false;
        value->type = kTypeDword;
        value->bytes.resize(4);
        for (int i = 0; i < 4; ++i) value->bytes[i] = static_cast<uint8_t>(n >> (8 * i));
        return true;
    }
    if (rest.rfind("hex:", 0) == 0) {
        value->type = kTypeBinary;
        value->bytes.clear();
        // Two hex digits a byte, separated by commas; one pass over the text.
        const std::string list = rest.substr(4);
        value->bytes.reserve(list.size() / 3 + 1);
        size_t i = 0;
        while (i < list.size()) {
            if (i + 2 > list.size()) return false;
            const int high = HexValue(list[i]);
            const int low = HexValue(list[i + 1]);
            if (high < 0 || low < 0) return false;
            value->bytes.push_back(static_cast<uint8_t>(high * 16 + low));
            i += 2;
            if (i < list.size()) {
                if (list[i] != ',') return false;
                ++i;
            }
        }
        return true;
    }
    if (rest.rfind("sz:", 0) == 0) {
        value->type = kTypeString;
        return UnescapeText(rest.substr(3), &value->bytes);
    }
    return false;
}

std::string FormatValue(const Value& v) {
    if (v.name.empty()) return v.comment;
    std::string line = v.name + "=";
    if (v.type == kTypeDword && v.bytes.size() == 4) {
        uint32_t n = 0;
        for (int i = 0; i < 4; ++i) n |= static_cast<uint32_t>(v.bytes[i]) << (8 * i);
        line += "dword:" + std::to_string(n);
    } else if (v.type == kTypeString) {
        line += "sz:" + EscapeText(v.bytes);
    } else {
        line += "hex:";
        char hex[4];
        for (size_t i = 0; i < v.bytes.size(); ++i) {
            std::snprintf(hex, sizeof hex, "%02x", v.bytes[i]);
            if (i) line += ',';
            line += hex;
        }
    }
    return line;
}

// Reads the whole store. A missing file is an empty store; a line that cannot be read is
// reported once with its file and line number and then left out.
std::vector<Section> LoadStore(const std::string& file) {
    std::vector<Section> sections;
    std::ifstream in(file);
    if (!in) return sections;
    std::string line;
    int number = 0;
    Section* current = nullptr;
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (IsComment(line)) {
            if (!current) {
                sections.push_back({std::string(), {}});
                current = &sections.back();
            }
            Value note;
            note.comment = line;
            current->values.push_back(std::move(note));
            continue;
        }
        if (line.front() == '[' && line.back() == ']' && line.size() > 2) {
            sections.push_back({line.substr(1, line.size() - 2), {}});
            current = &sections.back();
            continue;
        }
        Value v;
        if (current && !current->path.empty() && ParseValue(line, &v)) {
            current->values.push_back(std::move(v));
            continue;
        }
        std::fprintf(stderr, "%s:%d: ignored a line that is not a setting: %s\n", file.c_str(),
                     number, Printable(line).c_str());
    }
    return sections;
}

bool SaveStore(const std::string& file, const std::vector<Section>& sections) {
    const size_t slash = file.rfind('/');
    if (slash == std::string::npos || !MakeFolders(file.substr(0, slash))) return false;
    // A new file gets a first line that says what it is; a file read before keeps its own.
    std::string text;
    if (sections.empty() || !sections.front().path.empty()) {
        text = "# Halvora settings of this user, kept by the program.\n";
    }
    for (const Section& s : sections) {
        if (!s.path.empty()) text += "[" + s.path + "]\n";
        for (const Value& v : s.values) text += FormatValue(v) + "\n";
    }
    // Beside the file and renamed over it: readers see the old file or the new one, a link
    // stays a link, and the file keeps its permissions.
    return RewriteFile(file.c_str(), text.data(), text.size());
}

Section* FindSection(std::vector<Section>& sections, const std::string& path) {
    for (Section& s : sections) {
        if (!s.path.empty() && SamePath(s.path, path)) return &s;
    }
    return nullptr;
}

}  // namespace

struct SettingsKey {
    std::string file;
    Section section;
    bool writable = false;
    bool dirty = false;

    Value* Find(const char* name) {
        for (Value& v : section.values) {
            if (name && *name && strcasecmp(v.name.c_str(), name) == 0) return &v;
        }
        return nullptr;
    }
    bool Store(const char* name, int type, const void* data, size_t size) {
        if (!writable || !name || !*name || std::strchr(name, '=') || std::strchr(name, '\n')) {
            return false;
        }
        Value* v = Find(name);
        if (!v) {
            section.values.push_back({name, type, {}, {}});
            v = &section.values.back();
        }
        v->type = type;
        const uint8_t* p = static_cast<const uint8_t*>(data);
        v->bytes.assign(p, p + size);
        dirty = true;
        return true;
    }
};

SettingsKey* OpenSettingsKey(const char* path, bool create) {
    if (!path) return nullptr;
    const std::string file = SettingsFile();
    if (file.empty()) return nullptr;
    std::vector<Section> sections = LoadStore(file);
    Section* found = FindSection(sections, path);
    if (!found && !create) return nullptr;
    SettingsKey* key = new (std::nothrow) SettingsKey;
    if (!key) return nullptr;
    key->file = file;
    key->writable = create;
    if (found) {
        key->section = *found;
    } else {
        key->section.path = path;
        key->dirty = true;  // a created key exists from its first flush on, even when empty
    }
    return key;
}

bool ReadSettingBinary(SettingsKey* key, const char* name, void* data, uint32_t* size) {
    if (!key || !size) return false;
    const Value* v = key->Find(name);
    if (!v || v->bytes.size() > *size) return false;
    if (data && !v->bytes.empty()) std::memcpy(data, v->bytes.data(), v->bytes.size());
    *size = static_cast<uint32_t>(v->bytes.size());
    return true;
}

bool ReadSettingString(SettingsKey* key, const char* name, std::string* value) {
    if (!key) return false;
    const Value* v = key->Find(name);
    if (!v) return false;
    if (value) {
        value->clear();
        for (uint8_t c : v->bytes) {
            if (c == 0) break;
            *value += static_cast<char>(c);
        }
    }
    return true;
}

bool WriteSettingDword(SettingsKey* key, const char* name, uint32_t value) {
    const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    return key && key->Store(name, kTypeDword, bytes, 4);
}

bool WriteSettingBinary(SettingsKey* key, const char* name, const void* data, uint32_t size) {
    return key && (data || size == 0) && key->Store(name, kTypeBinary, data, size);
}

bool WriteSettingString(SettingsKey* key, const char* name, const char* value) {
    if (!key || !value) return false;
    return key->Store(name, kTypeString, value, std::strlen(value) + 1);
}

bool DeleteSettingValue(SettingsKey* key, const char* name) {
    if (!key || !key->writable) return false;
    for (auto it = key->section.values.begin(); it != key->section.values.end(); ++it) {
        if (name && *name && strcasecmp(it->name.c_str(), name) == 0) {
            key->section.values.erase(it);
            key->dirty = true;
            return true;
        }
    }
    return false;
}

bool FlushSettingsKey(SettingsKey* key) {
    if (!key) return false;
    if (!key->writable || !key->dirty) return true;
    // Another process may have changed other keys since this one was opened: keep them.
    std::vector<Section> sections = LoadStore(key->file);
    if (Section* s = FindSection(sections, key->section.path)) {
        *s = key->section;
    } else {
        sections.push_back(key->section);
    }
    if (!SaveStore(key->file, sections)) return false;
    key->dirty = false;
    return true;
}

bool CloseSettingsKey(SettingsKey* key) {
    if (!key) return true;
    const bool ok = FlushSettingsKey(key);
    delete key;
    return ok;
}

std::string SettingsLocation() {
    return SettingsFile();
}

// ---- the host program and the plug-in's files ----------------------------------------------

std::string HostProgramPath() {
    std::vector<char> buffer(4096);
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (n <= 0) return {};
    return std::string(buffer.data(), static_cast<size_t>(n));
}

bool SetCurrentFolder(const std::string& folder) {
    return chdir(folder.c_str()) == 0;
}

bool FolderIsWritable(const std::string& folder) {
    // Permission bits do not tell (root passes every access check, a read-only mount refuses
    // everyone): try to create a file.
    std::string probe = folder + "/.halvora-probe-XXXXXX";
    const int fd = mkstemp(probe.data());
    if (fd < 0) return false;
    close(fd);
    unlink(probe.c_str());
    return true;
}

std::string UserCacheFolder() {
    const std::string base = XdgFolder("XDG_CACHE_HOME", ".cache");
    if (base.empty()) return {};
    const std::string folder = base + "/halvora";
    return MakeFolders(folder) ? folder : std::string();
}

bool WriteWholeFile(const std::string& path, const void* data, uint32_t size) {
    if (!data && size) return false;
    // Leave a file that already holds these bytes alone: nothing to do, and no window in which
    // another process could see it change.
    {
        std::ifstream old(path, std::ios::binary);
        if (old) {
            std::ostringstream content;
            content << old.rdbuf();
            const std::string bytes = content.str();
            if (bytes.size() == size && (size == 0 || std::memcmp(bytes.data(), data, size) == 0)) {
                return true;
            }
        }
    }
    // A new file beside the old one, renamed over it: a process that has the old file mapped
    // keeps its copy.
    return RewriteFile(path.c_str(), data, size);
}

}  // namespace platform
