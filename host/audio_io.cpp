// audio_io.cpp - libsndfile for reading any format it knows and writing the chosen one.
#include "host/audio_io.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace halvora {

namespace {

sf_count_t MemLength(void* user) {
    return static_cast<sf_count_t>(static_cast<MemoryFile*>(user)->bytes.size());
}

sf_count_t MemSeek(sf_count_t offset, int whence, void* user) {
    MemoryFile* m = static_cast<MemoryFile*>(user);
    sf_count_t base = 0;
    if (whence == SEEK_CUR) base = m->position;
    if (whence == SEEK_END) base = static_cast<sf_count_t>(m->bytes.size());
    const sf_count_t target = base + offset;
    if (target < 0) return -1;
    m->position = target;
    return m->position;
}

sf_count_t MemRead(void* ptr, sf_count_t count, void* user) {
    MemoryFile* m = static_cast<MemoryFile*>(user);
    const sf_count_t size = static_cast<sf_count_t>(m->bytes.size());
    if (m->position >= size) return 0;
    const sf_count_t n = std::min(count, size - m->position);
    std::memcpy(ptr, m->bytes.data() + m->position, static_cast<size_t>(n));
    m->position += n;
    return n;
}

sf_count_t MemWrite(const void* ptr, sf_count_t count, void* user) {
    MemoryFile* m = static_cast<MemoryFile*>(user);
    const size_t end = static_cast<size_t>(m->position + count);
    if (m->bytes.size() < end) m->bytes.resize(end);
    std::memcpy(m->bytes.data() + m->position, ptr, static_cast<size_t>(count));
    m->position += count;
    return count;
}

sf_count_t MemTell(void* user) {
    return static_cast<MemoryFile*>(user)->position;
}

SF_VIRTUAL_IO g_memory_io = {MemLength, MemSeek, MemRead, MemWrite, MemTell};

// libsndfile's messages end in a line break or a full stop with spaces.
std::string Trimmed(const char* text) {
    std::string s = text ? text : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

// A data length that a writer which could not go back to its header leaves there: 0, or a
// number near 2^31 or 2^32. It means "unknown", not a length.
bool PlaceholderLength(unsigned long long bytes) {
    return bytes == 0 || bytes >= 0x7FFFF000ull;
}

// What libsndfile's log tells of a file's audio chunk. libsndfile reads quietly what there is
// when a header announces more audio than the file holds; its log then says
// "data : 352800 (should be 99956)" (WAV) or " SSND : ..." (AIFF). A Wave64 file's line has no
// such note: its length (which counts the chunk's own 24-byte header) is set against the frames
// libsndfile found.
struct AudioChunk {
    bool cut = false;          // it announces more than the file holds
    bool placeholder = false;  // its length means "unknown"
};

AudioChunk AudioChunkOf(SNDFILE* file, const SF_INFO& info) {
    std::string log(16384, '\0');
    sf_command(file, SFC_GET_LOG_INFO, log.data(), static_cast<int>(log.size()));
    log.resize(std::strlen(log.c_str()));
    AudioChunk chunk;
    size_t line_start = 0;
    while (line_start < log.size()) {
        size_t line_end = log.find('\n', line_start);
        if (line_end == std::string::npos) line_end = log.size();
        const std::string line = log.substr(line_start, line_end - line_start);
        line_start = line_end + 1;
        const size_t name = line.find_first_not_of(' ');
        if (name == std::string::npos) continue;
        const bool data = line.compare(name, 7, "data : ") == 0;
        if (!data && line.compare(name, 7, "SSND : ") != 0) continue;
        const char* p = line.c_str() + name + 7;
        char* end = nullptr;
        const unsigned long long announced = std::strtoull(p, &end, 10);
        if (end == p) continue;
        if (PlaceholderLength(announced)) {
            chunk.placeholder = true;
            continue;
        }
        if (std::strncmp(end, " (should be ", 12) == 0) {
            const unsigned long long present = std::strtoull(end + 12, nullptr, 10);
            if (announced > present) chunk.cut = true;
        } else if (data && (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_W64 && announced > 24) {
            const int depth = DepthOf(info.format);
            const bool linear = depth > 0 && (info.format & SF_FORMAT_SUBMASK) != SF_FORMAT_ULAW &&
                                (info.format & SF_FORMAT_SUBMASK) != SF_FORMAT_ALAW;
            const unsigned long long frame_bytes =
                static_cast<unsigned long long>(info.channels) * (linear ? depth / 8 : 1);
            if (frame_bytes > 0 &&
                (announced - 24) / frame_bytes > static_cast<unsigned long long>(info.frames))
                chunk.cut = true;
        }
    }
    return chunk;
}

// The bytes of a RIFF (WAV) or AIFF file that no chunk accounts for: walking its chunks from
// the first, everything from where a chunk's name is not four printable characters (sample
// data where a header said there is none) to the end. `read_at` reads bytes at an offset.
template <typename ReadAt>
int64_t StrayBytes(int64_t size, ReadAt&& read_at) {
    unsigned char head[12];
    if (size < 12 || !read_at(head, 12, 0)) return 0;
    const bool riff = std::memcmp(head, "RIFF", 4) == 0 || std::memcmp(head, "RIFX", 4) == 0;
    const bool big_endian = std::memcmp(head, "RIFF", 4) != 0;  // RIFX and AIFF's FORM
    if (!riff && std::memcmp(head, "FORM", 4) != 0) return 0;
    int64_t at = 12;
    while (at + 8 <= size) {
        unsigned char chunk[8];
        if (!read_at(chunk, 8, at)) return 0;
        for (int i = 0; i < 4; ++i) {
            if (chunk[i] < 0x20 || chunk[i] > 0x7E) return size - at;
        }
        const uint32_t length = big_endian ? (uint32_t{chunk[4]} << 24 | uint32_t{chunk[5]} << 16 |
                                              uint32_t{chunk[6]} << 8 | chunk[7])
                                           : (uint32_t{chunk[7]} << 24 | uint32_t{chunk[6]} << 16 |
                                              uint32_t{chunk[5]} << 8 | chunk[4]);
        at += 8 + int64_t{length} + (length & 1);
    }
    return 0;
}

bool WriteAll(int fd, const unsigned char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// The header of a WAV file written as a stream, for `frames` frames of info's format (0:
// unknown, which leaves the placeholder length 0xFFFFFFFF that readers of streams take as "to
// the end"). *pad tells whether the data will want a pad byte after it.
std::vector<unsigned char> StreamedWavHeader(const SF_INFO& info, int64_t frames, bool* pad) {
    const int sub = info.format & SF_FORMAT_SUBMASK;
    const bool floats = sub == SF_FORMAT_FLOAT || sub == SF_FORMAT_DOUBLE;
    const uint32_t bits = static_cast<uint32_t>(DepthOf(info.format));
    const uint32_t block = static_cast<uint32_t>(info.channels) * (bits / 8);
    const uint32_t fmt_size = floats ? 18 : 16;
    const uint32_t before_data = 4 + 8 + fmt_size + (floats ? 12 : 0) + 8;
    const uint64_t data = static_cast<uint64_t>(frames) * block;
    const bool known = frames > 0 && data + (data & 1) + before_data <= 0xFFFFFFFFull;
    *pad = known && (data & 1);
    unsigned char h[64];
    size_t size = 0;
    auto text = [&](const char* four) {
        std::memcpy(h + size, four, 4);
        size += 4;
    };
    auto u16 = [&](uint32_t v) {
        h[size++] = static_cast<unsigned char>(v);
        h[size++] = static_cast<unsigned char>(v >> 8);
    };
    auto u32 = [&u16](uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    };
    text("RIFF");
    u32(known ? static_cast<uint32_t>(before_data + data + (data & 1)) : 0xFFFFFFFFu);
    text("WAVE");
    text("fmt ");
    u32(fmt_size);
    u16(floats ? 3 : 1);  // IEEE float or integer PCM
    u16(static_cast<uint32_t>(info.channels));
    u32(static_cast<uint32_t>(info.samplerate));
    u32(static_cast<uint32_t>(info.samplerate) * block);
    u16(block);
    u16(bits);
    if (floats) {
        u16(0);  // no extension
        text("fact");
        u32(4);
        u32(known ? static_cast<uint32_t>(frames) : 0xFFFFFFFFu);
    }
    text("data");
    u32(known ? static_cast<uint32_t>(data) : 0xFFFFFFFFu);
    return std::vector<unsigned char>(h, h + size);
}

}  // namespace

std::string ExtensionOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string ext = path.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

int FormatForType(const std::string& type_or_ext) {
    std::string t = type_or_ext;
    if (!t.empty() && t[0] == '.') t.erase(0, 1);
    for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (t == "wav" || t == "wave") return SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    if (t == "flac") return SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    if (t == "ogg" || t == "oga") return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    if (t == "opus") return SF_FORMAT_OGG | SF_FORMAT_OPUS;
    if (t == "aif" || t == "aiff") return SF_FORMAT_AIFF | SF_FORMAT_PCM_16;
    if (t == "au" || t == "snd") return SF_FORMAT_AU | SF_FORMAT_PCM_16;
    if (t == "caf") return SF_FORMAT_CAF | SF_FORMAT_PCM_16;
    if (t == "w64") return SF_FORMAT_W64 | SF_FORMAT_PCM_16;
    if (t == "raw" || t == "pcm") return SF_FORMAT_RAW | SF_FORMAT_PCM_16;
    return 0;
}

int FormatKeepingDepth(int type_format, int input_format) {
    const int major = type_format & SF_FORMAT_TYPEMASK;
    if (major == SF_FORMAT_OGG) return type_format;  // Vorbis, Opus: no depth of their own
    const int depth = DepthOf(input_format);
    // The input's own samples first, then the deepest the type holds that the input needs
    // (a compressed input's decoder gives floats).
    std::vector<int> wanted = {input_format & SF_FORMAT_SUBMASK};
    if (depth == 8) wanted.insert(wanted.end(), {SF_FORMAT_PCM_S8, SF_FORMAT_PCM_U8});
    if (depth == 0) wanted.push_back(SF_FORMAT_FLOAT);
    if (depth >= 32) wanted.push_back(SF_FORMAT_PCM_32);
    if (depth > 16 || depth == 0) wanted.push_back(SF_FORMAT_PCM_24);
    wanted.push_back(SF_FORMAT_PCM_16);
    SF_INFO probe{};
    probe.samplerate = 44100;
    probe.channels = 2;
    for (int w : wanted) {
        probe.format = major | w;
        if (sf_format_check(&probe)) return probe.format;
    }
    return type_format;
}

std::string TypeOfFormat(int sf_format) {
    switch (sf_format & SF_FORMAT_TYPEMASK) {
        case SF_FORMAT_WAV:
        case SF_FORMAT_WAVEX:
            return "wav";
        case SF_FORMAT_FLAC:
            return "flac";
        case SF_FORMAT_OGG:
            if ((sf_format & SF_FORMAT_SUBMASK) == SF_FORMAT_OPUS) return "opus";
            if ((sf_format & SF_FORMAT_SUBMASK) == SF_FORMAT_VORBIS) return "ogg";
            return {};
        case SF_FORMAT_AIFF:
            return "aiff";
        case SF_FORMAT_AU:
            return "au";
        case SF_FORMAT_CAF:
            return "caf";
        case SF_FORMAT_W64:
            return "w64";
        default:
            return {};
    }
}

int DepthOf(int sf_format) {
    switch (sf_format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
        case SF_FORMAT_ULAW:
        case SF_FORMAT_ALAW:
            return 8;
        case SF_FORMAT_PCM_16:
        case SF_FORMAT_ALAC_16:
        case SF_FORMAT_DWVW_16:
        case SF_FORMAT_DPCM_16:
            return 16;
        case SF_FORMAT_PCM_24:
        case SF_FORMAT_ALAC_24:
        case SF_FORMAT_DWVW_24:
        case SF_FORMAT_ALAC_20:
            return 24;
        case SF_FORMAT_PCM_32:
        case SF_FORMAT_ALAC_32:
        case SF_FORMAT_FLOAT:
            return 32;
        case SF_FORMAT_DOUBLE:
            return 64;
        default:
            return 0;
    }
}

AudioInput::~AudioInput() {
    if (file_) sf_close(file_);
}

bool AudioInput::Open(const std::string& path, std::string* error) {
    info_ = SF_INFO{};
    const std::string name = path == "-" ? "standard input" : "'" + path + "'";
    if (path == "-") return OpenStandardInput(name, error);
    file_ = sf_open(path.c_str(), SFM_READ, &info_);
    if (!Opened(name, error)) return false;
    if (info_.frames == 0) {
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        CheckEmpty(fd);
        if (fd >= 0) close(fd);
    }
    return Undamaged(error);
}

namespace {

// Copies the rest of `from` to `to`. False with errno set on failure; "interrupted" in
// *error when a signal came (the command's handlers stop it).
bool CopyAll(int from, int to, std::string* error) {
    std::vector<unsigned char> chunk(65536);
    for (;;) {
        const ssize_t n = read(from, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) {
            *error = "interrupted";
            return false;
        }
        if (n < 0) return false;
        if (n == 0) return true;
        if (!WriteAll(to, chunk.data(), static_cast<size_t>(n))) return false;
    }
}

// An unnamed file for reading and writing, gone when closed; -1 on failure (errno set).
int UnnamedTemporaryFile() {
    const char* tmp = std::getenv("TMPDIR");
    const std::string folder = tmp && tmp[0] == '/' ? tmp : "/tmp";
    int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
    // File systems without O_TMPFILE: a named file, unlinked at once.
    std::string name = folder + "/halvora-input-XXXXXX";
    fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) unlink(name.c_str());
    return fd;
}

// The first bytes waiting in a pipe, left in it (tee copies them into a scratch pipe). Fewer
// than `size` only at the end of the data. -1 when `fd` is not a pipe (errno EINVAL), or on an
// error or a signal (errno EINTR).
ssize_t PeekPipe(int fd, unsigned char* bytes, size_t size) {
    int scratch[2];
    if (pipe2(scratch, O_CLOEXEC) != 0) return -1;
    ssize_t got = -1;
    for (;;) {
        const ssize_t n = tee(fd, scratch[1], size, 0);
        if (n < 0) break;
        got = read(scratch[0], bytes, static_cast<size_t>(n));
        if (got < 0 || static_cast<size_t>(got) == size || n == 0) break;
        // Fewer bytes than wanted are in the pipe so far: wait for more.
        pollfd wait{fd, POLLIN, 0};
        usleep(1000);
        if (poll(&wait, 1, -1) < 0) break;
        got = -1;
    }
    const int saved = errno;
    close(scratch[0]);
    close(scratch[1]);
    errno = saved;
    return got;
}

}  // namespace

bool AudioInput::OpenStandardInput(const std::string& name, std::string* error) {
    struct stat st {};
    if (fstat(STDIN_FILENO, &st) != 0) {
        *error = "cannot read " + name + ": " + std::strerror(errno);
        return false;
    }
    if (S_ISREG(st.st_mode)) {
        // A file given with <: read in place, as any file.
        if (st.st_size == 0) {
            *error = "cannot read " + name + ": it is empty";
            return false;
        }
        file_ = sf_open_fd(STDIN_FILENO, SFM_READ, &info_, SF_FALSE);
        if (!Opened(name, error)) return false;
        if (info_.frames == 0) CheckEmpty(STDIN_FILENO);
        return Undamaged(error);
    }
    unsigned char magic[4] = {};
    const ssize_t peeked = PeekPipe(STDIN_FILENO, magic, sizeof magic);
    if (peeked < 0 && errno == EINTR) {
        *error = "interrupted";
        return false;
    }
    if (peeked == 0) {
        *error = "cannot read " + name + ": it is empty";
        return false;
    }
    const bool streamable =
        peeked == 4 && (std::memcmp(magic, "RIFF", 4) == 0 || std::memcmp(magic, "RIFX", 4) == 0 ||
                        std::memcmp(magic, "FORM", 4) == 0 || std::memcmp(magic, ".snd", 4) == 0);
    if (streamable) {
        // libsndfile reads these from a pipe as they come, its header and then its audio.
        from_pipe_ = true;
        file_ = sf_open_fd(STDIN_FILENO, SFM_READ, &info_, SF_FALSE);
        if (!Opened(name, error)) return false;
        if (info_.frames == 0) CheckEmpty(-1);
        return Undamaged(error);
    }
    const int copy = UnnamedTemporaryFile();
    if (copy < 0) {
        *error = "cannot read " + name + ": no temporary file for it: " + std::strerror(errno);
        return false;
    }
    std::string why;
    if (!CopyAll(STDIN_FILENO, copy, &why) || lseek(copy, 0, SEEK_SET) != 0) {
        *error = why == "interrupted"
                     ? why
                     : "cannot read " + name + " into a temporary file: " + std::strerror(errno);
        close(copy);
        return false;
    }
    if (lseek(copy, 0, SEEK_END) == 0) {
        close(copy);
        *error = "cannot read " + name + ": it is empty";
        return false;
    }
    lseek(copy, 0, SEEK_SET);
    file_ = sf_open_fd(copy, SFM_READ, &info_, SF_TRUE);  // closed with the file
    if (!file_) close(copy);
    if (!Opened(name, error)) return false;
    if (info_.frames == 0) CheckEmpty(copy);
    return Undamaged(error);
}

bool AudioInput::OpenMemory(std::vector<unsigned char> bytes, const std::string& name,
                            std::string* error) {
    info_ = SF_INFO{};
    memory_.bytes = std::move(bytes);
    memory_.position = 0;
    if (memory_.bytes.empty()) {
        *error = "cannot read " + name + ": it is empty";
        return false;
    }
    file_ = sf_open_virtual(&g_memory_io, SFM_READ, &info_, &memory_);
    if (!Opened(name, error)) return false;
    if (info_.frames == 0) CheckEmpty(-1);
    return Undamaged(error);
}

bool AudioInput::Undamaged(std::string* error) const {
    if (damage_.empty()) return true;
    *error = "cannot read " + name_ + ": " + damage_;
    return false;
}

void AudioInput::CheckEmpty(int fd) {
    int64_t stray = 0;
    if (from_pipe_) {
        // libsndfile has read the header and not a byte more: anything left is sample data.
        unsigned char chunk[4096];
        for (;;) {
            const ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            stray += n;
        }
    } else if (fd >= 0) {
        struct stat st {};
        if (fstat(fd, &st) != 0) return;
        stray = StrayBytes(st.st_size, [fd](unsigned char* to, size_t n, int64_t at) {
            return pread(fd, to, n, at) == static_cast<ssize_t>(n);
        });
    } else {
        const std::vector<unsigned char>& b = memory_.bytes;
        stray = StrayBytes(static_cast<int64_t>(b.size()),
                           [&b](unsigned char* to, size_t n, int64_t at) {
                               std::memcpy(to, b.data() + at, n);
                               return true;
                           });
    }
    // One frame's bytes at least: a stray pad byte is no audio.
    const int64_t frame_bytes = int64_t{info_.channels} * std::max(1, DepthOf(info_.format) / 8);
    if (stray >= std::max<int64_t>(frame_bytes, 2)) {
        damage_ = "its header announces no audio, yet " + std::to_string(stray) +
                  " bytes of data follow it (a damaged file, or one whose writer never filled "
                  "in its length)";
    }
}

bool AudioInput::Opened(const std::string& name, std::string* error) {
    if (!file_) {
        *error = "cannot read " + name + ": " + Trimmed(sf_strerror(nullptr));
        return false;
    }
    if (info_.channels < 1 || info_.samplerate < 1) {
        *error = "cannot read " + name + ": it holds no audio";
        return false;
    }
    name_ = name;
    const AudioChunk chunk = AudioChunkOf(file_, info_);
    if (chunk.cut) damage_ = "it ends before the audio its header announces";
    // A stream cut short (a truncated file, a pipe closed early) often reads as a clean end:
    // the header knows better, unless its length is a placeholder. MPEG streams have no exact
    // length, only an estimate.
    exact_length_ = !chunk.placeholder && info_.frames > 0 && info_.frames != SF_COUNT_MAX &&
                    (info_.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_MPEG;
    switch (info_.format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_FLOAT:
        case SF_FORMAT_DOUBLE:
        case SF_FORMAT_VORBIS:
        case SF_FORMAT_OPUS:
        case SF_FORMAT_MPEG_LAYER_I:
        case SF_FORMAT_MPEG_LAYER_II:
        case SF_FORMAT_MPEG_LAYER_III:
            float_samples_ = true;
            // Unnormalised reads would scale by the file's own peak; full scale is 1.0.
            sf_command(file_, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
            float_block_.resize(static_cast<size_t>(kMaxReadFrames) * info_.channels);
            break;
        default:
            break;
    }
    return true;
}

int16_t FloatToSample(float value, uint64_t* non_finite) {
    if (!std::isfinite(value)) {
        ++*non_finite;
        return 0;
    }
    const float scaled = std::nearbyint(value * 32768.0f);
    if (scaled >= 32767.0f) return 32767;
    if (scaled <= -32768.0f) return -32768;
    return static_cast<int16_t>(scaled);
}

sf_count_t AudioInput::Read(int16_t* samples, sf_count_t frames) {
    frames = std::min(frames, kMaxReadFrames);
    sf_count_t n = 0;
    if (float_samples_) {
        n = sf_readf_float(file_, float_block_.data(), frames);
        const size_t count = n > 0 ? static_cast<size_t>(n) * info_.channels : 0;
        for (size_t i = 0; i < count; ++i)
            samples[i] = FloatToSample(float_block_[i], &non_finite_);
    } else if (DepthOf(info_.format) > 16) {
        // libsndfile would cut the low bits off (towards minus infinity): the nearest 16-bit
        // step instead, ties to even as FloatToSample rounds, and full scale at the top.
        int_block_.resize(static_cast<size_t>(kMaxReadFrames) * info_.channels);
        n = sf_readf_int(file_, int_block_.data(), frames);
        const size_t count = n > 0 ? static_cast<size_t>(n) * info_.channels : 0;
        for (size_t i = 0; i < count; ++i) {
            const double step = std::nearbyint(int_block_[i] * (1.0 / 65536.0));
            samples[i] = static_cast<int16_t>(std::min(step, 32767.0));
        }
    } else {
        n = sf_readf_short(file_, samples, frames);
    }
    if (n > 0) frames_read_ += n;
    return std::max<sf_count_t>(n, 0);
}

sf_count_t AudioInput::ReadFloat(float* samples, sf_count_t frames) {
    frames = std::min(frames, kMaxReadFrames);
    sf_count_t n = 0;
    if (float_samples_) {
        n = sf_readf_float(file_, samples, frames);
        const size_t count = n > 0 ? static_cast<size_t>(n) * info_.channels : 0;
        for (size_t i = 0; i < count; ++i) {
            if (!std::isfinite(samples[i])) {
                samples[i] = 0.0f;
                ++non_finite_;
            }
        }
    } else {
        // Integers at libsndfile's 32-bit scale: exact in a float down to 24 bits.
        int_block_.resize(static_cast<size_t>(kMaxReadFrames) * info_.channels);
        n = sf_readf_int(file_, int_block_.data(), frames);
        const size_t count = n > 0 ? static_cast<size_t>(n) * info_.channels : 0;
        for (size_t i = 0; i < count; ++i)
            samples[i] = static_cast<float>(int_block_[i] * (1.0 / 2147483648.0));
    }
    if (n > 0) frames_read_ += n;
    return std::max<sf_count_t>(n, 0);
}

bool AudioInput::Failed(std::string* error) const {
    if (sf_error(file_) != SF_ERR_NO_ERROR) {
        *error = "cannot read " + name_ + ": " + Trimmed(sf_strerror(file_));
        return true;
    }
    if (exact_length_ && frames_read_ < info_.frames) {
        *error = "cannot read " + name_ + ": it ends after " + std::to_string(frames_read_) +
                 " of its " + std::to_string(info_.frames) + " frames";
        return true;
    }
    return false;
}

AudioOutput::~AudioOutput() {
    if (file_) sf_close(file_);
    if (fd_ >= 0) close(fd_);
}

std::string AudioOutput::name() const {
    return path_ == "-" ? std::string("standard output") : "'" + path_ + "'";
}

bool AudioOutput::Open(const std::string& path, const std::string& type, int rate, int channels,
                       std::string* error, int depth_of, int64_t frames) {
    path_ = path;
    const bool to_stdout = path == "-";
    const std::string name = to_stdout ? "standard output" : "'" + path + "'";
    std::string chosen = type;
    if (chosen.empty()) chosen = to_stdout ? "wav" : ExtensionOf(path);
    int format = FormatForType(chosen);
    if (format != 0 && depth_of != 0) format = FormatKeepingDepth(format, depth_of);
    format_ = format;
    channels_ = channels;
    if (format == 0) {
        *error = chosen.empty() ? "cannot tell the format to write to " + name +
                                      " (give it an extension such as .wav or .flac, or --type)"
                                : "cannot write " + name + ": unknown format '" + chosen + "'";
        return false;
    }
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    if (!sf_format_check(&info)) {
        *error = "cannot write " + name + ": the " + chosen + " format does not take " +
                 std::to_string(channels) + " channel(s) at " + std::to_string(rate) + " Hz";
        return false;
    }
    struct stat st {};
    const bool exists = !to_stdout && stat(path.c_str(), &st) == 0;
    const bool stream = to_stdout || (exists && (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)));
    if (exists && !stream && !S_ISREG(st.st_mode)) {
        *error = "cannot write " + name + ": it is neither a regular file nor a device or FIFO";
        return false;
    }
    if (stream) {
        // Standard output, a device or a FIFO: written as it is, never replaced.
        if (!to_stdout) {
            fd_ = open(path.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd_ < 0) {
                *error = "cannot write " + name + ": " + std::strerror(errno);
                return false;
            }
        }
        const int major = format & SF_FORMAT_TYPEMASK;
        const int out = fd_ >= 0 ? fd_ : STDOUT_FILENO;
        if (major == SF_FORMAT_AU || major == SF_FORMAT_RAW) {
            streamed_ = true;
            file_ = sf_open_fd(out, SFM_WRITE, &info, SF_FALSE);
        } else if (major == SF_FORMAT_WAV) {
            // WAV as it is rendered: its header first, with the length when it is known, then
            // the samples, which libsndfile writes as raw little-endian ones.
            streamed_ = true;
            const std::vector<unsigned char> header = StreamedWavHeader(info, frames, &pad_);
            if (!WriteAll(out, header.data(), header.size())) {
                *error = "cannot write " + name + ": " + std::strerror(errno);
                return false;
            }
            stream_fd_ = out;
            return true;  // the samples are written by this class itself (WriteBytes)
        } else {
            // The other formats need to go back to their header at the end: build the file in
            // memory and send it when it is complete.
            to_memory_ = true;
            file_ = sf_open_virtual(&g_memory_io, SFM_WRITE, &info, &memory_);
        }
    } else {
        // A regular file replaces the path only when complete.
        if (!replacing_.Open(path, error)) return false;
        file_ = sf_open_fd(replacing_.fd(), SFM_WRITE, &info, SF_FALSE);
    }
    if (!file_) {
        *error = "cannot write " + name + ": " + Trimmed(sf_strerror(nullptr));
        return false;  // the destructor removes the temporary file
    }
    return true;
}

bool AudioOutput::WriteBytes(const int* samples, size_t count, std::string* error) {
    // Little-endian, the top bytes of libsndfile's 32-bit scale; 8-bit WAV is unsigned.
    const int sub = format_ & SF_FORMAT_SUBMASK;
    const int bytes = DepthOf(format_) / 8;
    bytes_.resize(count * static_cast<size_t>(bytes));
    unsigned char* out = bytes_.data();
    for (size_t i = 0; i < count; ++i) {
        const uint32_t v =
            static_cast<uint32_t>(samples[i]) + (sub == SF_FORMAT_PCM_U8 ? 0x80000000u : 0);
        for (int b = 0; b < bytes; ++b)
            *out++ = static_cast<unsigned char>(v >> (32 - 8 * (bytes - b)));
    }
    if (!WriteAll(stream_fd_, bytes_.data(), bytes_.size())) {
        *error = "cannot write " + name() + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool AudioOutput::WriteFloat(const float* samples, sf_count_t frames, std::string* error) {
    if (frames == 0) return true;
    const size_t count = static_cast<size_t>(frames) * channels_;
    const int sub = format_ & SF_FORMAT_SUBMASK;
    if (stream_fd_ >= 0 && (sub == SF_FORMAT_FLOAT || sub == SF_FORMAT_DOUBLE)) {
        const size_t width = sub == SF_FORMAT_FLOAT ? 4 : 8;
        bytes_.resize(count * width);
        for (size_t i = 0; i < count; ++i) {
            unsigned char value[8];
            uint64_t bits = 0;
            if (width == 4) {
                uint32_t b32 = 0;
                std::memcpy(&b32, &samples[i], 4);
                bits = b32;
            } else {
                const double d = samples[i];
                std::memcpy(&bits, &d, 8);
            }
            for (size_t b = 0; b < width; ++b)
                value[b] = static_cast<unsigned char>(bits >> (8 * b));
            std::memcpy(bytes_.data() + i * width, value, width);
        }
        if (!WriteAll(stream_fd_, bytes_.data(), bytes_.size())) {
            *error = "cannot write " + name() + ": " + std::strerror(errno);
            return false;
        }
        return true;
    }
    const int bits = (format_ & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT ||
                             (format_ & SF_FORMAT_SUBMASK) == SF_FORMAT_DOUBLE
                         ? 0
                         : DepthOf(format_);
    sf_count_t written = 0;
    if (bits == 0) {
        written = sf_writef_float(file_, samples, frames);
    } else {
        // Rounded to the format's own steps and held to its range, then handed over at
        // libsndfile's 32-bit scale, which it cuts to the format's depth exactly.
        const double scale = std::ldexp(1.0, bits - 1);
        int_block_.resize(count);
        for (size_t i = 0; i < count; ++i) {
            const double v = std::clamp(std::nearbyint(samples[i] * scale), -scale, scale - 1.0);
            int_block_[i] = static_cast<int>(static_cast<int64_t>(v) * (int64_t{1} << (32 - bits)));
        }
        if (stream_fd_ >= 0) return WriteBytes(int_block_.data(), count, error);
        written = sf_writef_int(file_, int_block_.data(), frames);
    }
    if (written != frames) {
        *error = "cannot write " + name() + ": " + sf_strerror(file_);
        return false;
    }
    return true;
}

bool AudioOutput::Write(const int16_t* samples, sf_count_t frames, std::string* error) {
    if (frames == 0) return true;
    if (stream_fd_ >= 0) {
        const size_t count = static_cast<size_t>(frames) * channels_;
        int_block_.resize(count);
        for (size_t i = 0; i < count; ++i) int_block_[i] = int{samples[i]} * 65536;
        return WriteBytes(int_block_.data(), count, error);
    }
    if (sf_writef_short(file_, samples, frames) != frames) {
        *error = "cannot write " +
                 (path_ == "-" ? std::string("standard output") : "'" + path_ + "'") + ": " +
                 sf_strerror(file_);
        return false;
    }
    return true;
}

bool AudioOutput::Finish(std::string* error) {
    return CloseAudio(error) && Commit(error);
}

bool AudioOutput::CloseAudio(std::string* error) {
    int status = 0;
    if (file_) {
        sf_write_sync(file_);
        status = sf_close(file_);
        file_ = nullptr;
    }
    if (status != 0) {
        *error = "cannot write " + name() + ": " + sf_error_number(status);
        return false;
    }
    // A streamed WAV's data chunk of an odd length ends on a pad byte.
    const unsigned char zero = 0;
    if (pad_ && !WriteAll(stream_fd_, &zero, 1)) {
        *error = "cannot write " + name() + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool AudioOutput::Release(std::string* hidden, std::string* error) {
    *hidden = replacing_.temp_path();
    return replacing_.Release(error);
}

bool AudioOutput::Commit(std::string* error) {
    const std::string name = this->name();
    const int out = fd_ >= 0 ? fd_ : STDOUT_FILENO;
    if (to_memory_ && !WriteAll(out, memory_.bytes.data(), memory_.bytes.size())) {
        *error = "cannot write " + name + ": " + std::strerror(errno);
        return false;
    }
    if (replacing_.fd() >= 0) return replacing_.Commit(error);
    if (fd_ >= 0) {
        const int closed = close(fd_);
        fd_ = -1;
        if (closed != 0) {
            *error = "cannot write " + name + ": " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

}  // namespace halvora
