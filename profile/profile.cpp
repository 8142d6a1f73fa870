// profile.cpp - sectioned text files of keys and values.
//
// The text is a byte buffer that is not zero-terminated, so every scan below is bounded by the
// text's length: the end of the text ends a line, a value and a section just as a CR does. A
// hand-edited file whose last line lacks its CR LF, or a truncated one, is therefore read like
// a well-formed file, and no read, search or edit can run past the buffer.
#include "profile/profile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace {

constexpr char kCR = '\r';
constexpr char kLF = '\n';

bool IsOpen(const ProfileFile* h) {
    return h && h->text;
}

// The character at i, or 0 at and beyond the end of the text.
char At(const ProfileFile* h, uint32_t i) {
    return i < h->length ? h->text[i] : '\0';
}

// True at the end of a line: a CR or the end of the text.
bool AtLineEnd(const ProfileFile* h, uint32_t i) {
    return i >= h->length || h->text[i] == kCR;
}

uint32_t SkipSpaces(const ProfileFile* h, uint32_t i) {
    while (i < h->length && h->text[i] == ' ') ++i;
    return i;
}

// Whether the text at i starts with the whole of s.
bool StartsWith(const ProfileFile* h, uint32_t i, const char* s, size_t n) {
    return i <= h->length && n <= h->length - i && std::memcmp(h->text + i, s, n) == 0;
}

// Start of the field to read next: the field cursor, else the value position.
uint32_t FieldStart(const ProfileFile* h) {
    return h->field != kProfileNone ? h->field : h->value;
}

// Moves a position that lies behind an edit at pos which removed `removed` bytes and inserted
// `inserted` bytes. Positions inside the removed span move to pos.
void Shift(uint32_t* p, uint32_t pos, uint32_t removed, uint32_t inserted) {
    if (*p == kProfileNone || *p <= pos) return;
    if (*p < pos + removed) {
        *p = pos;
        return;
    }
    *p = *p - removed + inserted;
}

// Replaces `removed` bytes at pos by n bytes of data; 0 (text unchanged) when the result would
// not fit the buffer. Cursors behind the edit move with the text.
int Splice(ProfileFile* h, uint32_t pos, uint32_t removed, const char* data, uint32_t n) {
    if (pos > h->length || removed > h->length - pos) return 0;
    const uint64_t new_length = uint64_t{h->length} - removed + n;
    if (new_length > h->capacity) return 0;
    std::memmove(h->text + pos + n, h->text + pos + removed, h->length - pos - removed);
    if (n) std::memcpy(h->text + pos, data, n);
    h->length = static_cast<uint32_t>(new_length);
    for (uint32_t* p : {&h->section, &h->header, &h->key, &h->value, &h->field, &h->line}) {
        Shift(p, pos, removed, n);
    }
    if (h->line != kProfileNone && h->line >= h->length) h->line = kProfileNone;
    h->flags |= kProfileModified;
    return 1;
}

// Decimal value with optional sign; reading stops at the first other character. Overflow
// wraps as 32-bit arithmetic does.
int32_t ParseDecimal(const char* s) {
    bool negative = false;
    if (*s == '-' || *s == '+') negative = *s++ == '-';
    uint32_t v = 0;
    while (*s >= '0' && *s <= '9') v = v * 10u + static_cast<uint32_t>(*s++ - '0');
    return static_cast<int32_t>(negative ? 0u - v : v);
}

// The top of the selected section's body: behind the LF of its header line. With no section
// selected, the start of the line the section cursor is on (ProfileFindNextKey leaves the
// cursor inside a line).
uint32_t BodyStart(const ProfileFile* h) {
    uint32_t i = h->section < h->length ? h->section : h->length;
    if (h->header != kProfileNone && h->header < h->length) {
        i = h->header;
        while (i < h->length && h->text[i] != kLF) ++i;
        return i < h->length ? i + 1 : i;
    }
    while (i > 0 && h->text[i - 1] != kLF) --i;
    return i;
}

// Inserts "key<pad>= text" CR LF at the top of the selected section.
int InsertEntry(ProfileFile* h, const char* key, const char* text, uint32_t width) {
    const size_t key_len = std::strlen(key);
    const size_t text_len = std::strlen(text);
    const size_t pad = key_len < width ? width - key_len : 0;
    const uint32_t pos = BodyStart(h);
    // A section header on the last line without its CR LF: end that line first, so the new
    // entry does not run into the header.
    const bool need_break = pos == h->length && pos > 0 && h->text[pos - 1] != kLF;
    const size_t total = (need_break ? 2 : 0) + key_len + pad + 2 + text_len + 2;
    if (total > h->capacity) return 0;
    char* line = static_cast<char*>(std::malloc(total));
    if (!line) return 0;
    char* w = line;
    if (need_break) {
        *w++ = kCR;
        *w++ = kLF;
    }
    std::memcpy(w, key, key_len);
    w += key_len;
    std::memset(w, ' ', pad);
    w += pad;
    *w++ = '=';
    *w++ = ' ';
    std::memcpy(w, text, text_len);
    w += text_len;
    *w++ = kCR;
    *w++ = kLF;
    // Cursors at the insertion point stay there (the section cursor at the top of the body
    // keeps the new entry in view); one behind it, such as the cursor ProfileFindNextKey moved
    // past a key, moves with the text.
    const int ok = Splice(h, pos, 0, line, static_cast<uint32_t>(total));
    std::free(line);
    return ok;
}

void FormatHex(char* out, uint32_t v) {
    std::snprintf(out, 16, "%x", v);
}

}  // namespace

bool ProfileEqualsNoCase(const char* a, const char* b) {
    for (;; ++a, ++b) {
        char x = *a, y = *b;
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
        if (x != y) return false;
        if (!x) return true;
    }
}

int HexDigitValue(char c) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    static const char kDigits[] = "0123456789ABCDEF";
    for (int i = 0; i < 16; ++i) {
        if (kDigits[i] == c) return i;
    }
    return -1;
}

int32_t ParseHex(const char* text) {
    if (!text) return 0;
    size_t n = std::strlen(text);
    if (n > 8) n = 8;
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i) {
        // A character that is not a digit counts as -1 in its place.
        const uint32_t digit = static_cast<uint32_t>(HexDigitValue(text[i]));
        v += digit << (4 * (n - 1 - i));
    }
    return static_cast<int32_t>(v);
}

int ProfileOpen(ProfileFile* h, const char* name) {
    if (!h) return 0;
    std::memset(h, 0, sizeof(*h));
    h->section = 0;
    h->header = h->key = h->value = h->field = h->line = kProfileNone;
    // A name that does not fit the handle would be written back under another name.
    if (!name || std::strlen(name) >= sizeof(h->name)) return 0;
    std::strcpy(h->name, name);
    std::FILE* f = platform::OpenFile(name, "rb");
    if (!f) return 0;
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
    if (size < 0 || static_cast<uint64_t>(size) > 0x7FFFFFFFu - kProfileSpare ||
        std::fseek(f, 0, SEEK_SET) != 0) {
        std::fclose(f);
        return 0;
    }
    h->length = static_cast<uint32_t>(size);
    h->capacity = h->length + kProfileSpare;
    h->text = static_cast<char*>(std::malloc(h->capacity));
    if (!h->text) {
        std::fclose(f);
        return 0;
    }
    const size_t got = h->length ? std::fread(h->text, 1, h->length, f) : 0;
    std::fclose(f);
    if (got != h->length) {  // a short read is a failure, not a shorter file
        std::free(h->text);
        h->text = nullptr;
        return 0;
    }
    return 1;
}

int ProfileClose(ProfileFile* h) {
    if (!IsOpen(h)) return 0;
    int ok = 1;
    // The file keeps its permissions and owner, and a link to it stays a link: the text
    // replaces the contents of the file it leads to, in one step.
    if ((h->flags & kProfileModified) && !platform::RewriteFile(h->name, h->text, h->length)) {
        ok = 0;
    }
    std::free(h->text);
    h->text = nullptr;
    h->length = h->capacity = 0;
    return ok;
}

int ProfileFindSection(ProfileFile* h, const char* name) {
    if (!IsOpen(h) || !name) return 0;
    const size_t n = std::strlen(name);
    for (uint32_t i = 0; i < h->length; ++i) {
        if (h->text[i] != '[') continue;
        if (!StartsWith(h, i + 1, name, n) || At(h, i + 1 + static_cast<uint32_t>(n)) != ']') {
            continue;
        }
        uint32_t body = i + 1 + static_cast<uint32_t>(n);
        while (body < h->length && h->text[body] != kLF) ++body;
        if (body < h->length) ++body;  // behind the LF
        h->section = body;
        h->line = body < h->length ? body : kProfileNone;
        h->header = i;
        return 1;
    }
    return 0;
}

int ProfileFindKey(ProfileFile* h, const char* key) {
    if (!IsOpen(h) || !key) return 0;
    const size_t n = std::strlen(key);
    for (uint32_t i = h->section; i < h->length && h->text[i] != '['; ++i) {
        if (!StartsWith(h, i, key, n)) continue;
        uint32_t j = i;
        while (!AtLineEnd(h, j) && h->text[j] != '=') ++j;
        h->value = (j < h->length && h->text[j] == '=') ? j + 1 : kProfileNone;
        h->key = i;
        h->field = kProfileNone;
        return 1;
    }
    return 0;
}

int ProfileFindNextKey(ProfileFile* h, const char* key) {
    if (!ProfileFindKey(h, key)) return 0;
    if (h->value != kProfileNone) {
        h->section = h->value;
    } else {
        uint32_t j = h->key;
        while (!AtLineEnd(h, j)) ++j;
        h->section = j;
    }
    return 1;
}

int ProfileReadInt(ProfileFile* h, int32_t* out) {
    if (!IsOpen(h) || !out) return 0;
    uint32_t i = FieldStart(h);
    if (i == kProfileNone) return 0;
    i = SkipSpaces(h, i);
    if (AtLineEnd(h, i)) return 0;
    // The token runs to the next CR, comma or space; 31 characters of it are read.
    char token[32] = {};
    uint32_t n = 0;
    while (!AtLineEnd(h, i) && h->text[i] != ',' && h->text[i] != ' ') {
        if (n < sizeof(token) - 1) token[n++] = h->text[i];
        ++i;
    }
    if (n == 0) return 0;
    token[n] = '\0';
    i = SkipSpaces(h, i);
    if (At(h, i) == ',') ++i;
    h->field = i;
    *out = token[1] == 'x' ? ParseHex(token + 2) : ParseDecimal(token);
    return 1;
}

int ProfileReadString(ProfileFile* h, char* dest, uint32_t size) {
    if (!IsOpen(h) || !dest || size == 0) return 0;
    uint32_t i = FieldStart(h);
    if (i == kProfileNone) return 0;
    i = SkipSpaces(h, i);
    uint32_t n = 0;
    if (At(h, i) == '"') {
        ++i;
        while (!AtLineEnd(h, i) && n < size - 1) {
            if (h->text[i] == '"') {
                if (At(h, i + 1) != '"') {
                    ++i;  // the closing quote
                    break;
                }
                ++i;  // a doubled quote stands for one
            }
            dest[n++] = h->text[i++];
        }
    } else {
        while (!AtLineEnd(h, i) && h->text[i] != ',' && n < size - 1) dest[n++] = h->text[i++];
    }
    dest[n] = '\0';
    if (n == size - 1) {
        while (!AtLineEnd(h, i) && h->text[i] != ',') ++i;
    }
    if (At(h, i) == ',') ++i;
    h->field = i;
    return 1;
}

int ProfileReadLine(ProfileFile* h, char* dest, uint32_t size) {
    if (!IsOpen(h) || !dest || size == 0) return 0;
    uint32_t i = h->line;
    if (i == kProfileNone || i >= h->length || h->text[i] == '[' || h->text[i] == kCR) return 0;
    i = SkipSpaces(h, i);
    uint32_t n = 0;
    while (!AtLineEnd(h, i) && n < size - 1) dest[n++] = h->text[i++];
    dest[n] = '\0';
    // The next line starts behind this line's CR LF, also when the line was cut short.
    while (!AtLineEnd(h, i)) ++i;
    i += 2;
    h->line = i < h->length ? i : kProfileNone;
    return 1;
}

int ProfileReplaceString(ProfileFile* h, const char* text) {
    if (!IsOpen(h) || !text || h->value == kProfileNone) return 0;
    const uint32_t start = SkipSpaces(h, h->value);
    uint32_t end = start;
    while (!AtLineEnd(h, end)) ++end;
    if (!Splice(h, start, end - start, text, static_cast<uint32_t>(std::strlen(text)))) return 0;
    h->field = kProfileNone;
    return 1;
}

int ProfileReplaceInt(ProfileFile* h, int32_t value) {
    if (!IsOpen(h) || h->value == kProfileNone) return 0;
    const uint32_t start = SkipSpaces(h, h->value);
    char number[40];
    if (!AtLineEnd(h, start + 1) && h->text[start + 1] == 'x') {
        number[0] = h->text[start];
        number[1] = 'x';
        FormatHex(number + 2, static_cast<uint32_t>(value));
    } else {
        std::snprintf(number, sizeof(number), "%d", static_cast<int>(value));
    }
    return ProfileReplaceString(h, number);
}

int ProfileGetInt(ProfileFile* h, const char* key, int32_t* out) {
    return ProfileFindKey(h, key) && ProfileReadInt(h, out);
}

int ProfileGetString(ProfileFile* h, const char* key, char* dest, uint32_t size) {
    return ProfileFindKey(h, key) && ProfileReadString(h, dest, size);
}

int ProfileGetBool(ProfileFile* h, const char* key) {
    char word[32];
    if (!ProfileGetString(h, key, word, sizeof(word))) return 0;
    return ProfileEqualsNoCase(word, "YES") ? 1 : 0;
}

int ProfileSetBool(ProfileFile* h, const char* key, int flag) {
    return ProfileFindKey(h, key) && ProfileReplaceString(h, flag ? "Yes" : "No");
}

int ProfileDeleteKey(ProfileFile* h, const char* key) {
    if (!ProfileFindKey(h, key)) return 0;
    uint32_t end = h->key;
    while (end < h->length && h->text[end] != kLF) ++end;
    if (end < h->length) ++end;
    const uint32_t at = h->key;
    if (!Splice(h, at, end - at, nullptr, 0)) return 0;
    h->key = h->value = h->field = kProfileNone;
    return 1;
}

int ProfileDeleteSection(ProfileFile* h, const char* name) {
    if (!ProfileFindSection(h, name)) return 0;
    const uint32_t start = h->header;
    uint32_t end = start + 1;
    while (end < h->length && h->text[end] != '[') ++end;
    if (!Splice(h, start, end - start, nullptr, 0)) return 0;
    // Nothing of the deleted section can be found any more: key searches start at the next
    // section's header, where they stop at once.
    h->section = start;
    h->header = h->key = h->value = h->field = h->line = kProfileNone;
    return 1;
}

int ProfileAddSection(ProfileFile* h, const char* name) {
    if (!IsOpen(h) || !name) return 0;
    if (ProfileFindSection(h, name)) return 0;
    const size_t n = std::strlen(name);
    if (uint64_t{h->length} + n + 6 > h->capacity) return 0;
    char* line = static_cast<char*>(std::malloc(n + 6));
    if (!line) return 0;
    line[0] = kCR;
    line[1] = kLF;
    line[2] = '[';
    // A line of the file, not a C string: its length goes with it.
    std::memcpy(line + 3, name, n);  // NOLINT(bugprone-not-null-terminated-result)
    line[3 + n] = ']';
    line[4 + n] = kCR;
    line[5 + n] = kLF;
    const uint32_t at = h->length;
    const int ok = Splice(h, at, 0, line, static_cast<uint32_t>(n + 6));
    std::free(line);
    if (!ok) return 0;
    h->header = at + 2;
    h->section = h->length;
    h->line = kProfileNone;  // the new section has no lines yet
    h->key = h->value = h->field = kProfileNone;
    return 1;
}

int ProfilePutString(ProfileFile* h, const char* key, const char* text, uint32_t width) {
    if (!IsOpen(h) || !key || !text) return 0;
    if (ProfileFindKey(h, key)) return ProfileReplaceString(h, text);
    return InsertEntry(h, key, text, width);
}

int ProfilePutInt(ProfileFile* h, const char* key, int32_t value, uint32_t width, uint32_t radix) {
    if (!IsOpen(h) || !key) return 0;
    if (ProfileFindKey(h, key)) return ProfileReplaceInt(h, value);
    char number[40];
    if (radix == 16) {
        number[0] = '0';
        number[1] = 'x';
        FormatHex(number + 2, static_cast<uint32_t>(value));
    } else {
        std::snprintf(number, sizeof(number), "%d", static_cast<int>(value));
    }
    return InsertEntry(h, key, number, width);
}
