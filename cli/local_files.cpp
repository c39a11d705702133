#include "local_files.hpp"

#include "common.hpp"

#include <cerrno>
#include <cstring>
#include <system_error>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace zel2cli {
namespace {

// A path as a message shows it: the UTF-8 name, escaped as every name is.
std::string shown(const fs::path& path) {
    const std::u8string text = path.u8string();
    return zel2cli::shown(std::string(text.begin(), text.end()));
}

// The folder a path lies in, as the user would write it.
fs::path folderOf(const std::string& path) {
    const fs::path parent = localPath(path).parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

// What is wrong with the folder a file would be in, or empty.
std::string whyNoFolder(const std::string& path) {
    std::error_code ec;
    const fs::path folder = folderOf(path);
    const fs::file_status status = fs::status(folder, ec);
    if (!fs::exists(status)) return "the folder " + shown(folder) + " does not exist";
    if (!fs::is_directory(status)) return shown(folder) + " is not a folder";
    return {};
}

// Whether the process may read (or write) the file, asked of the system
// without opening it; errno says why not.
bool allowed(const fs::path& path, bool write) {
#if defined(_WIN32)
    return _waccess(path.c_str(), write ? 2 : 4) == 0;
#else
    return access(path.c_str(), write ? W_OK : R_OK) == 0;
#endif
}

}  // namespace

fs::path localPath(const std::string& utf8) {
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

LocalFile::LocalFile(const std::string& path, const char* mode) {
#if defined(_WIN32)
    const std::wstring wide(mode, mode + std::strlen(mode));
    file_ = _wfopen(localPath(path).c_str(), wide.c_str());
#else
    file_ = std::fopen(path.c_str(), mode);
#endif
}

std::string whyUnreadable(const std::string& path) {
    if (path.empty()) return "no file named";
    std::error_code ec;
    const fs::file_status status = fs::status(localPath(path), ec);
    if (fs::is_directory(status)) return shown(path) + " is a folder, not a file";
    if (!fs::exists(status)) {
        const std::string folder = whyNoFolder(path);
        return folder.empty() ? shown(path) + ": no such file" : shown(path) + ": " + folder;
    }
    errno = 0;
    if (!allowed(localPath(path), false)) return shown(path) + " cannot be read: " + std::strerror(errno);
    return {};
}

std::string whyUnwritable(const std::string& path) {
    if (path.empty()) return "no file named";
    std::error_code ec;
    if (fs::is_directory(fs::status(localPath(path), ec))) return shown(path) + " is a folder, not a file";
    const std::string folder = whyNoFolder(path);
    if (!folder.empty()) return shown(path) + ": " + folder;
    errno = 0;
    const fs::file_status status = fs::status(localPath(path), ec);
    if (fs::exists(status) && !allowed(localPath(path), true))
        return shown(path) + " cannot be written: " + std::strerror(errno);
    // A FIFO or a device is written through; a file is replaced from a part beside it.
    if (fs::exists(status) && !fs::is_regular_file(status)) return {};
    if (!allowed(folderOf(path), true)) return shown(path) + " cannot be written: " + std::strerror(errno);
    return {};
}

bool regularFile(const std::string& path) {
    std::error_code ec;
    return fs::is_regular_file(fs::status(localPath(path), ec));
}

uint64_t fileSize(const std::string& path) {
    std::error_code ec;
    if (!regularFile(path)) return 0;
    const auto size = fs::file_size(localPath(path), ec);
    return ec ? 0 : static_cast<uint64_t>(size);
}

bool OutputFile::open(std::string& problem) {
    std::string why;
    if (!target_.prepare(why)) return fail(why, problem);
    file_ = std::fopen(target_.part().c_str(), "wb");
    return file_ != nullptr || fail("its part file cannot be made", problem);
}

bool OutputFile::commit(std::string& problem) {
    const bool written = std::fflush(file_) == 0 && !std::ferror(file_);
    std::fclose(file_);
    file_ = nullptr;
    if (!written) return fail("its part file cannot be written", problem);
    std::string why;
    return target_.commit(why) || fail(why, problem);
}

bool OutputFile::fail(const std::string& why, std::string& problem) {
    problem = "\"" + path_ + "\" cannot be written: " + why;
    return false;
}

}  // namespace zel2cli
