// audio_io.cpp - libsndfile for reading any format it knows and writing the chosen one.
#include "host/audio_io.h"

#include <fcntl.h>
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

// Whether the header of a file announces more audio bytes than the file holds: libsndfile then
// quietly reads what there is, and its log says "data : 352800 (should be 99956)" (WAV, W64)
// or "SSND : ..." (AIFF). A writer that could not go back to its header writes 0 or a number
// near 2^31 or 2^32 there: such a length means "unknown", not a cut.
bool HeaderAnnouncesMore(SNDFILE* file) {
    std::string log(16384, '\0');
    sf_command(file, SFC_GET_LOG_INFO, log.data(), static_cast<int>(log.size()));
    log.resize(std::strlen(log.c_str()));
    for (const char* chunk : {"\ndata : ", "\nSSND : "}) {
        for (size_t at = log.find(chunk); at != std::string::npos; at = log.find(chunk, at + 1)) {
            const char* p = log.c_str() + at + std::strlen(chunk);
            char* end = nullptr;
            const unsigned long long announced = std::strtoull(p, &end, 10);
            if (end == p || std::strncmp(end, " (should be ", 12) != 0) continue;
            const unsigned long long present = std::strtoull(end + 12, nullptr, 10);
            const bool placeholder = announced == 0 || announced >= 0x7FFFF000ull;
            if (!placeholder && announced > present) return true;
        }
    }
    return false;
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
    if (path == "-") {
        std::vector<unsigned char> bytes;
        unsigned char chunk[65536];
        for (;;) {
            const ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
            if (n < 0) {
                if (errno == EINTR) continue;
                *error = "cannot read " + name + ": " + std::strerror(errno);
                return false;
            }
            if (n == 0) break;
            bytes.insert(bytes.end(), chunk, chunk + n);
        }
        return OpenMemory(std::move(bytes), name, error);
    }
    file_ = sf_open(path.c_str(), SFM_READ, &info_);
    return Opened(name, error);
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
    return Opened(name, error);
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
    cut_short_ = HeaderAnnouncesMore(file_);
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
    if (cut_short_) {
        *error = "cannot read " + name_ + ": it ends before the audio its header announces";
        return true;
    }
    // A stream cut short (a truncated file, a pipe closed early) often reads as a clean end:
    // the header knows better. MPEG streams have no exact length, so only an estimate.
    const bool exact = (info_.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_MPEG;
    if (exact && info_.frames > 0 && info_.frames != SF_COUNT_MAX && frames_read_ < info_.frames) {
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
                       std::string* error, int depth_of) {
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
        if (major == SF_FORMAT_AU || major == SF_FORMAT_RAW) {
            file_ = sf_open_fd(fd_ >= 0 ? fd_ : STDOUT_FILENO, SFM_WRITE, &info, SF_FALSE);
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

bool AudioOutput::WriteFloat(const float* samples, sf_count_t frames, std::string* error) {
    if (frames == 0) return true;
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
        const size_t count = static_cast<size_t>(frames) * channels_;
        int_block_.resize(count);
        for (size_t i = 0; i < count; ++i) {
            const double v = std::clamp(std::nearbyint(samples[i] * scale), -scale, scale - 1.0);
            int_block_[i] = static_cast<int>(static_cast<int64_t>(v) * (int64_t{1} << (32 - bits)));
        }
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
    sf_write_sync(file_);
    const int status = sf_close(file_);
    file_ = nullptr;
    if (status != 0) {
        *error = "cannot write " + name() + ": " + sf_error_number(status);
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
