// profile.h - sectioned text files of keys and values ("profile" files such as winamp.ini and
// the preset library "qorb.psl").
//
// The whole file is read into one buffer with 1024 bytes of room to grow; sections and keys are
// found by scanning the text, values are read field by field (comma-separated, optionally
// double-quoted), edits change the buffer in place, and ProfileClose writes the buffer back
// only when something was edited. Lines end with CR LF; a last line without its CR LF is read
// as if it had one. Case matters everywhere except in ProfileGetBool.
//
// Every function returns 1 for success and 0 for failure unless stated. Reads and edits of a
// value refer to the key found last; a section must be selected before keys are searched or
// inserted. Reads into a destination of a given size never write more than size bytes.
#pragma once

#include <cstdint>

// Bit of ProfileFile::flags: the text was edited since it was opened.
constexpr uint32_t kProfileModified = 0x8000;
// Spare bytes for edits per open.
constexpr uint32_t kProfileSpare = 1024;
// Positions in the text that are not set.
constexpr uint32_t kProfileNone = 0xFFFFFFFFu;

// The handle, owned by the caller (usually on its stack). Positions are byte offsets into
// text, or kProfileNone.
struct ProfileFile {
    uint32_t flags;     // kProfileModified
    char name[128];     // file name, kept for writing back
    char* text;         // the file's bytes (not zero-terminated); null when not open
    uint32_t length;    // bytes of text
    uint32_t capacity;  // bytes of buffer: file size + kProfileSpare
    uint32_t section;   // where key searches start: the body of the selected section
    uint32_t header;    // the "[" of the selected section
    uint32_t key;       // start of the last found key text
    uint32_t value;     // character after the "=" of the last found key
    uint32_t field;     // next field inside that value (none: start at value)
    uint32_t line;      // next line for ProfileReadLine
};

// Reads the file; selects the start of the text. 0 when the file cannot be read whole or its
// name does not fit the handle (127 characters).
int ProfileOpen(ProfileFile* h, const char* name);
// Writes the text back if it was edited (beside the file, then put in its place in one step,
// so a failed write leaves the old file intact; the file keeps its permissions and owner, and
// through a symbolic link the file it leads to is rewritten) and releases the buffer.
// 0 when writing failed (the old file is kept) or the handle is not open.
int ProfileClose(ProfileFile* h);

int ProfileFindSection(ProfileFile* h, const char* name);
// Finds the first occurrence of the key text (as a prefix: "Rate" also finds "RateLimit")
// from the section cursor up to the next "[".
int ProfileFindKey(ProfileFile* h, const char* key);
// As ProfileFindKey, then moves the section cursor behind the key found.
int ProfileFindNextKey(ProfileFile* h, const char* key);

// Next integer field of the found value: decimal with optional sign, or hexadecimal "0x1F".
int ProfileReadInt(ProfileFile* h, int32_t* out);
// Next text field of the found value (size - 1 characters at most; the rest of the field is
// skipped). A field at the line end reads as an empty text.
int ProfileReadString(ProfileFile* h, char* dest, uint32_t size);
// Next whole line of the selected section (leading spaces skipped); 0 at an empty line, at the
// next section and at the end of the text.
int ProfileReadLine(ProfileFile* h, char* dest, uint32_t size);

int ProfileReplaceInt(ProfileFile* h, int32_t value);
int ProfileReplaceString(ProfileFile* h, const char* text);

int ProfileGetInt(ProfileFile* h, const char* key, int32_t* out);
int ProfileGetString(ProfileFile* h, const char* key, char* dest, uint32_t size);
// 1 when the key's first text field is "YES" in any case.
int ProfileGetBool(ProfileFile* h, const char* key);
int ProfileSetBool(ProfileFile* h, const char* key, int flag);

int ProfileDeleteKey(ProfileFile* h, const char* key);
int ProfileDeleteSection(ProfileFile* h, const char* name);
// Appends an empty section and selects it; 0 when it exists already (it is then selected).
int ProfileAddSection(ProfileFile* h, const char* name);

// Replaces the key's value, or inserts "key<spaces>= text" CR LF at the top of the selected
// section, the key padded with spaces to width characters (a longer key is written whole).
int ProfilePutString(ProfileFile* h, const char* key, const char* text, uint32_t width);
// As ProfilePutString with a number: a found value keeps its form (decimal, or "0x" and
// lower-case hexadecimal); a new one is written in radix 10 or 16.
int ProfilePutInt(ProfileFile* h, const char* key, int32_t value, uint32_t width, uint32_t radix);

// Value of up to 8 hexadecimal digits; a character that is not a digit counts as -1.
// Equal ignoring the case of the letters A-Z only (how section and preset names compare).
bool ProfileEqualsNoCase(const char* a, const char* b);
int32_t ParseHex(const char* text);
// 0 to 15, or -1.
int HexDigitValue(char c);
