// Local files as the tool sees them before and after the library's calls:
// why a path cannot be read or written, and the FILE.part an upload writes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <deque>

namespace zel2cli {

// A local file the tool reads or writes itself, closed on every path.
class LocalFile {
public:
    LocalFile(const std::string& path, const char* mode) : file_(std::fopen(path.c_str(), mode)) {}
    ~LocalFile() {
        if (file_ != nullptr) std::fclose(file_);
    }
    LocalFile(const LocalFile&) = delete;
    LocalFile& operator=(const LocalFile&) = delete;
    std::FILE* get() const { return file_; }
    // Closes it and says whether everything written reached the file.
    bool close() {
        const bool ok = file_ != nullptr && std::fclose(file_) == 0;
        file_ = nullptr;
        return ok;
    }

private:
    std::FILE* file_;
};

// Empty when the file can be opened for reading, else what is wrong with
// the path: no such file, a folder, a missing folder on the way, no access.
std::string whyUnreadable(const std::string& path);

// Empty when a file can be created at path, else what is wrong.
std::string whyUnwritable(const std::string& path);

// Size of a file in bytes, or 0 when it cannot be read.
uint64_t fileSize(const std::string& path);

// A new folder in base whose name begins with prefix, that only this user
// can reach (mode 0700 elsewhere than Windows); empty, with the reason in
// problem, when none can be made.
std::string privateFolder(const std::filesystem::path& base, const std::string& prefix, std::string& problem);

// Where an upload is written: a part file in a new private folder beside
// FILE, renamed over FILE only when the upload succeeds, so a failed one
// leaves an earlier copy as it was, and no file of that name planted before
// (a link included) is ever opened. A FILE that is a link to a file keeps
// its link: the part goes beside the file it names, and replaces that. A
// FILE that is neither a file nor a folder (a device such as /dev/null, a
// pipe) is written as it is, since a rename would put a plain file in its
// place. "-" stands for standard output: the bytes go to a private folder
// in the system's temporary folder first and are copied out at the end, in
// binary mode. The part and its folder go on every other exit.
class UploadTarget {
public:
    explicit UploadTarget(std::string target);
    ~UploadTarget();
    UploadTarget(const UploadTarget&) = delete;
    UploadTarget& operator=(const UploadTarget&) = delete;

    // Makes the part's folder; empty when it can, else why not.
    std::string prepare();
    // The path handed to the library.
    const std::string& path() const { return part_; }
    bool toStandardOutput() const { return target_ == "-"; }
    const std::string& target() const { return target_; }
    // Whether a failed upload leaves an earlier copy of the target as it was.
    bool keepsEarlier() const { return earlier_; }
    // Renames the part over the target (or copies it to standard output);
    // empty on success, else why it failed.
    std::string commit();
    // Removes the part and its folder.
    void discard();

private:
    void release();
    void removeTemporary();
    std::string target_;
    std::string final_;   // the file the part replaces
    std::string folder_;  // the part's private folder
    std::string part_;
    bool direct_ = false; // written as it is: no part
    bool earlier_ = false;
    bool pending_ = false;
};

// The local files of a download, each read whole into a copy in a private
// folder of the system's temporary folder before anything is sent, so that
// the library's own read cannot fail part way. The copies and the folder go
// when the object does, and on a second Ctrl-C.
class LocalCopies {
public:
    LocalCopies() = default;
    ~LocalCopies();
    LocalCopies(const LocalCopies&) = delete;
    LocalCopies& operator=(const LocalCopies&) = delete;
    // Copies source; empty with copy set, else why the file cannot be read whole.
    std::string add(const std::string& source, std::string& copy);
    void clear();

private:
    std::string folder_;
    std::deque<std::string> copies_;  // a deque: the paths handed to the signal handler never move
};

}  // namespace zel2cli
