// The layer's local files: a download's source read once into a private copy,
// an upload's target written through a private part file, the one atomic file
// writer, and the state folder with its backups and intent records.
//
// A why names the reason, without the path the caller gave (the caller names
// it: "part.nc: no such file"); paths the function made itself are named in it.
// Nothing here throws on a file system's failure, and every function may be
// called from several threads at once.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zel2host {

// ---- Sources -----------------------------------------------------------------

// Reads the file at path (UTF-8) whole, by one open. A file that is not a
// regular one (a FIFO, a device) is read as it comes, and refused as soon as
// it passes limit bytes; a regular file larger than limit is refused before it
// is read. False with the reason in why ("no such file", "is a folder", "larger
// than ... bytes", ...). Opening a FIFO waits for its writer, as any reader does.
bool readSource(const std::string& path, uint64_t limit, std::vector<uint8_t>& bytes, std::string& why);

// A private folder in the system's temporary folder (mode 0700 elsewhere than
// Windows) holding files the library reads or writes by path: the source's
// copy a download hands the library, the part an upload writes. Its path is
// plain ASCII, so that the library's narrow open finds it on Windows under any
// code page. Removed with everything in it when the object goes.
class PrivateFolder {
public:
    PrivateFolder() = default;
    ~PrivateFolder();
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    // Makes the folder (once); false with why.
    bool make(std::string& why);
    // Makes the folder (once) beside target instead, in target's own folder,
    // so that a rename from it stays on one file system; false with why.
    bool makeBeside(const std::string& target, std::string& why);
    // Writes bytes into a new file of the folder, created exclusively; its path, or empty with why.
    std::string add(const std::string& name, std::span<const uint8_t> bytes, std::string& why);
    // A path in the folder for a file the library will create.
    std::string path(const std::string& name) const;
    const std::string& folder() const { return folder_; }
    // Removes the folder with everything in it (also done by the destructor).
    void remove();

private:
    std::string folder_;
};

// ---- The atomic writer -------------------------------------------------------

// Writes bytes to path (UTF-8): a private part file beside it, created
// exclusively, flushed, renamed over path (on Windows tried again for up to
// 2 s while another rename replaces path). An earlier regular file's mode is
// kept (and, run as root, its owner); a path that is a symbolic link, a folder
// or another kind of file, or an earlier file the user may not write, is
// refused. False with why; path is then as it was.
bool writeAtomically(const std::string& path, std::span<const uint8_t> bytes, std::string& why);

// ---- Upload targets ------------------------------------------------------------

// Where an upload goes. prepare() checks the target before the first request:
// absent or a regular file (a hard-linked one is replaced by the rename, with
// a note), a FIFO or a character device (written through once the upload has
// succeeded, never replaced), "-" for standard output (the same); a symbolic
// link, a folder or any other kind, or a file the user may not write, is
// refused. The library writes into part(); commit() moves it to the target.
class UploadTarget {
public:
    explicit UploadTarget(std::string target) : target_(std::move(target)) {}
    ~UploadTarget();
    UploadTarget(const UploadTarget&) = delete;
    UploadTarget& operator=(const UploadTarget&) = delete;

    // False with why when the target cannot take an upload.
    bool prepare(std::string& why);
    // The path the library writes (narrow, plain ASCII on Windows).
    const std::string& part() const { return part_; }
    // The private folder holding the part, for a signal handler that removes it on a quit.
    const std::string& partFolder() const { return folder_.folder(); }
    // A note for the log, such as that a hard-linked target loses its link; empty for none.
    const std::string& note() const { return note_; }
    // Moves the part's bytes to the target; false with why (the target then as it was).
    bool commit(std::string& why);
    // Removes the part (also done by the destructor when not committed).
    void discard();

private:
    std::string target_;
    std::string part_;
    std::string note_;
    PrivateFolder folder_;
    bool direct_ = false;  // a FIFO, a device or standard output: written through at commit
    bool copy_ = false;    // Windows: the part is in the temporary folder (FILE's folder has no ASCII path)
    bool writeThrough(std::string& why);
};

// ---- The state folder ------------------------------------------------------------

// The state folder: the option when given, else ZEL2_STATE_DIR, else the
// user's ($XDG_STATE_HOME/zel2 or ~/.local/state/zel2; %LOCALAPPDATA%\zel2).
// Empty with why when none can be named. Only names it: the functions below
// make the folders they write in (new ones 0700).
std::string stateFolder(const char* option, std::string& why);

// What a target is called in the state folder: "program-1234" or
// "file-01-02-03-NAME" (the name's bytes outside [A-Za-z0-9._-] written as %XX,
// so that no name leaves its folder).
std::string targetKey(bool designated, uint32_t program, uint32_t high, uint32_t middle, uint32_t low,
                      const char* name);

// Saves a backup under state/backups/link-<link>/<key>/<UTC time>, written
// atomically, such as 20270104T013000.123Z (then -001, -002 ... for another in
// the same millisecond); the oldest beyond keep (0 counts as 1) are removed,
// never the one just saved. Its path, or empty with why.
std::string saveBackup(const std::string& state, uint32_t link, const std::string& key,
                       std::span<const uint8_t> bytes, uint32_t keep, std::string& why);

// Reads a file whole (a backup, an image); nullopt when it cannot be read.
std::optional<std::vector<uint8_t>> readWhole(const std::string& path);

// An intent record: what a download was about to do, written before its first
// request and removed once it is settled, so that a process that ends
// mid-transfer (kill -9, a power cut) leaves enough to settle it later.
struct Intent {
    uint32_t link = 0;
    bool designated = false;
    uint32_t program = 0;
    uint32_t high = 0, middle = 0, low = 0;
    std::string name;        // designated: the name, "" for none
    std::string earlier;     // "backup" (backupPath holds it), "none" (no earlier program) or "unknown"
    std::string backupPath;  // the backup, when earlier is "backup"
    std::string imagePath;   // a copy of what the controller should hold once the download succeeded
                             // (set by writeIntent and listIntents: <record>.image beside the record)
    std::string what;        // what was being sent, for messages ("download of part.nc, 2048 bytes")
    std::string path;        // the record's own path (set by writeIntent and listIntents)
};

// Writes the record (and the image beside it, first) atomically under
// state/intents/link-<link>/<UTC time>.intent, as "key=value" lines after a
// "zel2-intent 1" line, each value with '%', control bytes and DEL written as
// %XX (so that no name can end its line or forge another); sets path and
// imagePath. False with why.
bool writeIntent(const std::string& state, Intent& intent, std::span<const uint8_t> image, std::string& why);
// Removes the record and its image.
void removeIntent(const Intent& intent);
// The records left on link, or on every link when all; a record that cannot
// be read is skipped with a line in problems.
std::vector<Intent> listIntents(const std::string& state, uint32_t link, bool all, std::vector<std::string>& problems);

}  // namespace zel2host
