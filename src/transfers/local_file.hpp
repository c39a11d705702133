// A local file as a buffered binary stream that closes itself on every path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace zel {

class LocalFile {
public:
    LocalFile() noexcept = default;
    ~LocalFile() { close(); }
    LocalFile(const LocalFile&) = delete;
    LocalFile& operator=(const LocalFile&) = delete;
    LocalFile(LocalFile&& other) noexcept : file_(other.file_) { other.file_ = nullptr; }
    LocalFile& operator=(LocalFile&& other) noexcept {
        if (this != &other) {
            close();
            file_ = other.file_;
            other.file_ = nullptr;
        }
        return *this;
    }

    // "rb": the file must exist. Any file already open is closed first.
    bool openRead(const char* path) noexcept { return open(path, "rb"); }
    // "wb": created, or emptied when it exists.
    bool openWrite(const char* path) noexcept { return open(path, "wb"); }

    bool isOpen() const noexcept { return file_ != nullptr; }

    // Reads up to count bytes; fewer at the end of the file or on a read error.
    std::size_t read(uint8_t* target, std::size_t count) noexcept {
        return file_ != nullptr ? std::fread(target, 1, count, file_) : 0;
    }
    // Reads and drops up to count bytes; stops at the end of the file.
    void skip(uint32_t count) noexcept {
        uint8_t scratch[256];
        while (count > 0) {
            const std::size_t want = count < sizeof scratch ? count : sizeof scratch;
            const std::size_t got = read(scratch, want);
            count -= static_cast<uint32_t>(got);
            if (got < want) break;
        }
    }
    // The stream's error indicator.
    bool failed() const noexcept { return file_ != nullptr && std::ferror(file_) != 0; }

    // Writes all count bytes; false when the stream took fewer.
    bool write(const uint8_t* source, std::size_t count) noexcept {
        return file_ != nullptr && std::fwrite(source, 1, count, file_) == count;
    }

    // Closes the file; false when the final flush or the close failed. True
    // when no file was open.
    bool close() noexcept {
        if (file_ == nullptr) return true;
        const bool clean = std::ferror(file_) == 0;
        const bool closed = std::fclose(file_) == 0;
        file_ = nullptr;
        return clean && closed;
    }

private:
    bool open(const char* path, const char* mode) noexcept {
        close();
        if (path != nullptr) file_ = std::fopen(path, mode);
        return file_ != nullptr;
    }

    std::FILE* file_ = nullptr;
};

}  // namespace zel
