#include "local_files.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <process.h>
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace zel2cli {
namespace {

// The folder a path lies in, as the user would write it.
fs::path folderOf(const std::string& path) {
    const fs::path parent = fs::path(path).parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

// What is wrong with the folder a file would be in, or empty.
std::string whyNoFolder(const std::string& path) {
    std::error_code ec;
    const fs::path folder = folderOf(path);
    const fs::file_status status = fs::status(folder, ec);
    if (!fs::exists(status)) return "the folder " + folder.string() + " does not exist";
    if (!fs::is_directory(status)) return folder.string() + " is not a folder";
    return {};
}

int processId() {
#if defined(_WIN32)
    return _getpid();
#else
    return static_cast<int>(getpid());
#endif
}

}  // namespace

std::string whyUnreadable(const std::string& path) {
    if (path.empty()) return "no file named";
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (fs::is_directory(status)) return path + " is a folder, not a file";
    if (!fs::exists(status)) {
        const std::string folder = whyNoFolder(path);
        return folder.empty() ? path + ": no such file" : path + ": " + folder;
    }
    errno = 0;
    if (LocalFile(path, "rb").get() != nullptr) return {};
    return path + " cannot be read: " + std::strerror(errno);
}

std::string whyUnwritable(const std::string& path) {
    if (path.empty()) return "no file named";
    std::error_code ec;
    if (fs::is_directory(fs::status(path, ec))) return path + " is a folder, not a file";
    const std::string folder = whyNoFolder(path);
    if (!folder.empty()) return path + ": " + folder;
    const bool existed = fs::exists(fs::status(path, ec));
    errno = 0;
    if (LocalFile(path, existed ? "ab" : "wb").get() == nullptr)
        return path + " cannot be written: " + std::strerror(errno);
    if (!existed) fs::remove(path, ec);
    return {};
}

uint64_t fileSize(const std::string& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    return ec ? 0 : static_cast<uint64_t>(size);
}

UploadTarget::UploadTarget(std::string target) : target_(std::move(target)) {
    if (toStandardOutput()) {
        std::error_code ec;
        fs::path folder = fs::temp_directory_path(ec);
        if (ec) folder = ".";
        part_ = (folder / ("zel2-upload-" + std::to_string(processId()) + ".part")).string();
    } else {
        part_ = target_ + ".part";
    }
}

UploadTarget::~UploadTarget() {
    if (pending_) discard();
}

std::string UploadTarget::prepare() {
    if (!toStandardOutput()) {
        std::error_code ec;
        if (fs::is_directory(fs::status(target_, ec))) return target_ + " is a folder, not a file";
    }
    std::string problem = whyUnwritable(part_);
    if (problem.empty()) pending_ = true;
    return problem;
}

std::string UploadTarget::commit() {
    pending_ = false;
    std::error_code ec;
    if (!toStandardOutput()) {
        fs::rename(part_, target_, ec);
        if (ec) {
            const std::string problem = "the upload is in " + part_ + ": it cannot replace " + target_ + ": " +
                                        ec.message();
            return problem;
        }
        return {};
    }
    LocalFile in(part_, "rb");
    if (in.get() == nullptr) {
        const std::string problem = "the upload cannot be read back from " + part_ + ": " + std::strerror(errno);
        fs::remove(part_, ec);
        return problem;
    }
    std::fflush(stdout);
#if defined(_WIN32)
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    char buffer[8192];
    bool written = true;
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, in.get())) > 0)
        if (std::fwrite(buffer, 1, got, stdout) != got) written = false;
    const bool read = !std::ferror(in.get());
    in.close();
    if (std::fflush(stdout) != 0) written = false;
#if defined(_WIN32)
    _setmode(_fileno(stdout), _O_TEXT);
#endif
    fs::remove(part_, ec);
    if (!read) return "the upload cannot be read back from " + part_;
    if (!written) return "standard output cannot be written";
    return {};
}

void UploadTarget::discard() {
    pending_ = false;
    std::error_code ec;
    fs::remove(part_, ec);
}

}  // namespace zel2cli
