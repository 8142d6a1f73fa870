// audio_io.cpp - libsndfile for reading any format it knows and writing the chosen one.
#include "host/audio_io.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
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

AudioInput::~AudioInput() {
    if (file_) sf_close(file_);
}

bool AudioInput::Open(const std::string& path, std::string* error) {
    info_ = SF_INFO{};
    const std::string name = path == "-" ? "standard input" : "'" + path + "'";
    if (path == "-") {
        unsigned char chunk[65536];
        for (;;) {
            const ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
            if (n < 0) {
                if (errno == EINTR) continue;
                *error = "cannot read " + name + ": " + std::strerror(errno);
                return false;
            }
            if (n == 0) break;
            memory_.bytes.insert(memory_.bytes.end(), chunk, chunk + n);
        }
        if (memory_.bytes.empty()) {
            *error = "cannot read " + name + ": it is empty";
            return false;
        }
        file_ = sf_open_virtual(&g_memory_io, SFM_READ, &info_, &memory_);
    } else {
        file_ = sf_open(path.c_str(), SFM_READ, &info_);
    }
    if (!file_) {
        *error = "cannot read " + name + ": " + sf_strerror(nullptr);
        return false;
    }
    if (info_.channels < 1 || info_.samplerate < 1) {
        *error = "cannot read " + name + ": it holds no audio";
        return false;
    }
    // Float data is scaled to the full 16-bit range (and clipped) rather than truncated.
    sf_command(file_, SFC_SET_SCALE_FLOAT_INT_READ, nullptr, SF_TRUE);
    return true;
}

sf_count_t AudioInput::Read(int16_t* samples, sf_count_t frames) {
    return sf_readf_short(file_, samples, frames);
}

std::string AudioInput::error() const {
    return sf_strerror(file_);
}

AudioOutput::~AudioOutput() {
    if (file_) sf_close(file_);
    if (!temp_.empty()) std::remove(temp_.c_str());
}

bool AudioOutput::Open(const std::string& path, const std::string& type, int rate, int channels,
                       std::string* error) {
    path_ = path;
    const bool to_stdout = path == "-";
    const std::string name = to_stdout ? "standard output" : "'" + path + "'";
    std::string chosen = type;
    if (chosen.empty()) chosen = to_stdout ? "wav" : ExtensionOf(path);
    const int format = FormatForType(chosen);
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
    const int major = format & SF_FORMAT_TYPEMASK;
    if (to_stdout && (major == SF_FORMAT_AU || major == SF_FORMAT_RAW)) {
        file_ = sf_open_fd(STDOUT_FILENO, SFM_WRITE, &info, SF_FALSE);  // streams as it goes
    } else if (to_stdout) {
        // The other formats need to go back to their header at the end: build the file in
        // memory and send it when it is complete.
        to_memory_ = true;
        file_ = sf_open_virtual(&g_memory_io, SFM_WRITE, &info, &memory_);
    } else {
        temp_ = path + ".partial";
        file_ = sf_open(temp_.c_str(), SFM_WRITE, &info);
        if (!file_) temp_.clear();
    }
    if (!file_) {
        *error = "cannot write " + name + ": " + sf_strerror(nullptr);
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
    const std::string name = path_ == "-" ? std::string("standard output") : "'" + path_ + "'";
    sf_write_sync(file_);
    const int status = sf_close(file_);
    file_ = nullptr;
    if (status != 0) {
        *error = "cannot write " + name + ": " + sf_error_number(status);
        return false;
    }
    if (to_memory_ && !WriteAll(STDOUT_FILENO, memory_.bytes.data(), memory_.bytes.size())) {
        *error = "cannot write " + name + ": " + std::strerror(errno);
        return false;
    }
    if (!temp_.empty()) {
        if (std::rename(temp_.c_str(), path_.c_str()) != 0) {
            *error = "cannot write " + name + ": " + std::strerror(errno);
            return false;
        }
        temp_.clear();
    }
    return true;
}

}  // namespace halvora
