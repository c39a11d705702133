// Local files as the tool sees them around the transfer layer's calls: why a
// path cannot be read or written, in the words of a message, found from the
// file's status alone, so that nothing is opened twice (a FIFO's bytes go to
// whoever opens it first). Paths are UTF-8, on Windows too.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "../host/files.hpp"

namespace zel2cli {

// The path of a UTF-8 name.
std::filesystem::path localPath(const std::string& utf8);

// A regular local file the tool reads itself (the header guard), closed on every path.
class LocalFile {
public:
    LocalFile(const std::string& path, const char* mode);
    ~LocalFile() {
        if (file_ != nullptr) std::fclose(file_);
    }
    LocalFile(const LocalFile&) = delete;
    LocalFile& operator=(const LocalFile&) = delete;
    std::FILE* get() const { return file_; }

private:
    std::FILE* file_ = nullptr;
};

// A file the tool writes whole (a trace cut, a page): written as an upload
// is, into a part file of a private folder, and moved over the path only once
// all of it is there, so that a failure or a stop leaves the path as it was.
class OutputFile {
public:
    explicit OutputFile(const std::string& path) : path_(path), target_(localPath(path).string()) {}
    ~OutputFile() {
        if (file_ != nullptr) std::fclose(file_);
    }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    // False, with problem set, when the part file cannot be made.
    bool open(std::string& problem);
    void write(std::string_view text) {
        std::fwrite(text.data(), 1, text.size(), file_);
        bytes_ += text.size();
    }
    void line(std::string_view text) {
        write(text);
        write("\n");
    }
    uint64_t bytes() const { return bytes_; }
    // Moves the part over the path; false, with problem set, when it could
    // not be written or moved.
    bool commit(std::string& problem);

private:
    bool fail(const std::string& why, std::string& problem);
    std::string path_;
    zel2host::UploadTarget target_;
    std::FILE* file_ = nullptr;
    uint64_t bytes_ = 0;
};

// Empty when nothing in the file's status keeps it from being read, else what
// is wrong with the path: no such file, a folder, a missing folder on the way,
// no access.
std::string whyUnreadable(const std::string& path);

// Empty when nothing in the status of the path and its folder keeps a file
// from being written there, else what is wrong.
std::string whyUnwritable(const std::string& path);

// Whether path names a regular file (through links).
bool regularFile(const std::string& path);

// Size of a regular file in bytes, or 0 when it has none.
uint64_t fileSize(const std::string& path);

}  // namespace zel2cli
