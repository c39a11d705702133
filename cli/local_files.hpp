// Local files as the tool sees them around the transfer layer's calls: why a
// path cannot be read or written, in the words of a message, found from the
// file's status alone, so that nothing is opened twice (a FIFO's bytes go to
// whoever opens it first). Paths are UTF-8, on Windows too.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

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
