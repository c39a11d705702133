#include "local_files.hpp"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <vector>
#include <system_error>

#include "progress.hpp"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <stdlib.h>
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

// Puts the finished part in the file's place. Windows refuses a rename over a
// file that another rename is replacing at that moment ("access denied"), as
// when two uploads into one file end together; the rename is tried again for
// a while, so that there too the last to finish wins.
void replaceFile(const std::string& part, const std::string& target, std::error_code& ec) {
    fs::rename(part, target, ec);
#if defined(_WIN32)
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (ec == std::errc::permission_denied && std::chrono::steady_clock::now() < until) {
        ::Sleep(10);
        fs::rename(part, target, ec);
    }
#endif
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

}  // namespace

std::string privateFolder(const fs::path& base, const std::string& prefix, std::string& problem) {
#if defined(_WIN32)
    // A new folder of a name nobody else has taken: create_directory fails
    // on one that exists, whatever it is, so nothing planted is used.
    std::error_code ec;
    static unsigned counter = 0;
    const auto ticks = static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
    for (unsigned attempt = 0; attempt < 1000; ++attempt) {
        const fs::path folder = base / (prefix + std::to_string(_getpid()) + "-" + std::to_string(ticks % 1000000007u) +
                                        "-" + std::to_string(counter++));
        if (fs::create_directory(folder, ec)) return folder.string();
        if (ec && ec != std::errc::file_exists) break;
        ec.clear();
    }
    problem = "no private folder can be made in " + base.string() + (ec ? ": " + ec.message() : "");
    return {};
#else
    // mkdtemp makes a new folder of mode 0700: no one else can put a link or a file in it.
    std::string pattern = (base / (prefix + "XXXXXX")).string();
    if (mkdtemp(pattern.data()) != nullptr) return pattern;
    problem = "no private folder can be made in " + base.string() + ": " + std::strerror(errno);
    return {};
#endif
}

namespace {

// A name that Windows keeps for a device in every folder (NUL, CON, COM1 ...,
// with any extension): written as it is, like a device elsewhere.
bool deviceName(const std::string& path) {
#if defined(_WIN32)
    std::string stem = fs::path(path).stem().string();
    for (char& ch : stem) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    if (stem == "NUL" || stem == "CON" || stem == "PRN" || stem == "AUX") return true;
    return stem.size() == 4 && (stem.rfind("COM", 0) == 0 || stem.rfind("LPT", 0) == 0) && stem[3] >= '1' &&
           stem[3] <= '9';
#else
    (void)path;
    return false;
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
    const fs::file_status status = fs::status(path, ec);
    const bool existed = fs::exists(status);
    if (existed && !fs::is_regular_file(status)) {
        // A device or a pipe: opening it to try would already use it up (a
        // pipe's reader sees its end), so only the access is asked.
#if defined(_WIN32)
        if (_access(path.c_str(), 2) != 0) return path + " cannot be written: " + std::strerror(errno);
#else
        if (access(path.c_str(), W_OK) != 0) return path + " cannot be written: " + std::strerror(errno);
#endif
        return {};
    }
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
    if (target_.empty() || toStandardOutput()) return;  // prepare says why, or makes the folder
    std::error_code ec;
    const fs::file_status status = fs::status(target_, ec);
    if ((fs::exists(status) && !fs::is_regular_file(status) && !fs::is_directory(status)) || deviceName(target_)) {
        direct_ = true;
        part_ = target_;
        return;
    }
    final_ = target_;
    if (fs::is_regular_file(status) && fs::is_symlink(fs::symlink_status(target_, ec))) {
        const fs::path named = fs::canonical(target_, ec);
        if (!ec) final_ = named.string();
    }
    earlier_ = fs::is_regular_file(status);
}

UploadTarget::~UploadTarget() { discard(); }

std::string UploadTarget::prepare() {
    if (target_.empty()) return "no file named";
    std::string problem;
    if (toStandardOutput()) {
        std::error_code ec;
        fs::path base = fs::temp_directory_path(ec);
        if (ec) base = ".";
        folder_ = privateFolder(base, "zel2-upload-", problem);
        if (folder_.empty()) return problem;
        part_ = (fs::path(folder_) / "upload.part").string();
    } else {
        std::error_code ec;
        if (fs::is_directory(fs::status(target_, ec))) return target_ + " is a folder, not a file";
        if (direct_) return whyUnwritable(target_);
        if (std::string why = whyNoFolder(final_); !why.empty()) return target_ + ": " + why;
        // The part lives in a new folder of its own beside the file, so that
        // the rename stays on one file system, and no planted FILE.part, no
        // link and no second upload into the same FILE is ever opened.
        const fs::path name = fs::path(final_).filename();
        folder_ = privateFolder(folderOf(final_), "." + name.string() + ".zel2-", problem);
        if (folder_.empty()) return target_ + " cannot be written: " + problem;
        part_ = (fs::path(folder_) / (name.string() + ".part")).string();
    }
    pending_ = true;
    interrupt::removeOnQuit(part_.c_str(), folder_.c_str());
    return {};
}

void UploadTarget::release() {
    pending_ = false;
    interrupt::removeOnQuit(nullptr, nullptr);
}

void UploadTarget::removeTemporary() {
    std::error_code ignored;
    if (direct_) return;
    fs::remove(part_, ignored);
    if (!folder_.empty()) fs::remove(folder_, ignored);
}

std::string UploadTarget::commit() {
    if (direct_) return {};
    release();
    std::error_code ec;
    if (!toStandardOutput()) {
        replaceFile(part_, final_, ec);
        if (ec) {
            const std::string problem = "the upload cannot replace " + final_ + ": " + ec.message();
            removeTemporary();
            return problem;
        }
        removeTemporary();
        return {};
    }
    LocalFile in(part_, "rb");
    if (in.get() == nullptr) {
        const std::string problem = "the upload cannot be read back from " + part_ + ": " + std::strerror(errno);
        removeTemporary();
        return problem;
    }
    std::fflush(stdout);
#if defined(_WIN32)
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    char buffer[8192];
    bool written = true;
    std::size_t got = 0;
    while (written && (got = std::fread(buffer, 1, sizeof buffer, in.get())) > 0)
        if (std::fwrite(buffer, 1, got, stdout) != got) written = false;
    const bool read = !std::ferror(in.get());
    in.close();
    if (std::fflush(stdout) != 0) written = false;
#if defined(_WIN32)
    _setmode(_fileno(stdout), _O_TEXT);
#endif
    removeTemporary();
    if (!written) return "standard output closed";
    if (!read) return "the upload cannot be read back from " + part_;
    return {};
}

void UploadTarget::discard() {
    if (!pending_) return;
    release();
    removeTemporary();
}

// ---- Copies of the files a download sends ---------------------------------------

LocalCopies::~LocalCopies() { clear(); }

void LocalCopies::clear() {
    std::error_code ignored;
    for (std::size_t i = 0; i < copies_.size(); ++i) {
        if (i + 1 < interrupt::kSlots) interrupt::removeOnQuit(nullptr, nullptr, static_cast<unsigned>(i + 1));
        fs::remove(copies_[i], ignored);
    }
    copies_.clear();
    if (!folder_.empty()) {
        if (interrupt::kSlots > 0) interrupt::removeOnQuit(nullptr, nullptr, interrupt::kSlots - 1);
        fs::remove(folder_, ignored);
        folder_.clear();
    }
}

std::string LocalCopies::add(const std::string& source, std::string& copy) {
    if (std::string why = whyUnreadable(source); !why.empty()) return why;
    std::string problem;
    if (folder_.empty()) {
        std::error_code ec;
        fs::path base = fs::temp_directory_path(ec);
        if (ec) base = ".";
        folder_ = privateFolder(base, "zel2-download-", problem);
        if (folder_.empty()) return problem;
        interrupt::removeOnQuit(nullptr, folder_.c_str(), interrupt::kSlots - 1);
    }
    copies_.push_back((fs::path(folder_) / std::to_string(copies_.size() + 1)).string());
    const std::string& made = copies_.back();
    const std::size_t slot = copies_.size();
    if (slot + 1 < interrupt::kSlots) interrupt::removeOnQuit(made.c_str(), nullptr, static_cast<unsigned>(slot));
    LocalFile in(source, "rb");
    if (in.get() == nullptr) return source + " cannot be read: " + std::strerror(errno);
    LocalFile out(made, "wb");
    if (out.get() == nullptr) return "no copy of " + source + " can be made in " + folder_ + ": " + std::strerror(errno);
    char buffer[65536];
    std::size_t got = 0;
    errno = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, in.get())) > 0)
        if (std::fwrite(buffer, 1, got, out.get()) != got)
            return "no copy of " + source + " can be made in " + folder_ + ": " + std::strerror(errno);
    if (std::ferror(in.get()))
        return source + " cannot be read whole: " + (errno != 0 ? std::strerror(errno) : "read error");
    if (!out.close()) return "no copy of " + source + " can be made in " + folder_ + ": " + std::strerror(errno);
    copy = made;
    return {};
}

}  // namespace zel2cli
