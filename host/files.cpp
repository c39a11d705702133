// The layer's local files. Every file the layer makes is created exclusively
// in a folder only this user can reach, and reaches its place by a rename, so
// that no name planted beforehand (a link included) is ever opened and a
// failure leaves the earlier file as it was. On Windows every path is UTF-8
// and opened through the wide API; the library itself only ever gets paths of
// plain ASCII, which its narrow open finds under any code page.
#include "files.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#include <sddl.h>
#else
#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace zel2host {
namespace {

#if defined(_WIN32)
// What join puts between a folder and a name. isSeparator also takes '/' here, because the Windows
// API accepts both in a path.
constexpr char kSeparator = '\\';
bool isSeparator(char c) { return c == '\\' || c == '/'; }
#else
constexpr char kSeparator = '/';
bool isSeparator(char c) { return c == '/'; }
#endif

// Joins without doubling a separator: "a" and "b" give "a/b", "/" and "b" give "/b", and an empty
// folder gives the bare name, which then counts from the current folder.
std::string join(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    if (isSeparator(folder.back())) return folder + name;
    return folder + kSeparator + name;
}

// The folder a path lies in ("." for a bare name) and its last part.
std::string folderOf(const std::string& path) {
    // Separators at the end belong to no part, so they are skipped first: for "a/b/" end stops
    // after "b", cut after "a/", and the result is "a". The end > 1 limit keeps a path that is
    // just "/" from shrinking to nothing.
    std::size_t end = path.size();
    while (end > 1 && isSeparator(path[end - 1])) --end;
    std::size_t cut = end;
    while (cut > 0 && !isSeparator(path[cut - 1])) --cut;
    if (cut == 0) {
#if defined(_WIN32)
        // A bare name after a drive letter lies in that drive's current folder, so "C:x" gives
        // "C:." and not ".", which could be another drive.
        if (path.size() >= 2 && path[1] == ':') return path.substr(0, 2) + ".";
#endif
        return ".";
    }
    // Doubled separators before the last part go as well, but at least one character stays, so
    // "/x" gives "/" and not an empty string.
    std::size_t keep = cut;
    while (keep > 1 && isSeparator(path[keep - 1])) --keep;
#if defined(_WIN32)
    // "C:\x" has been cut to "C:" by now. Without its separator that would mean the drive's
    // current folder, so the root is given back with it.
    if (keep == 2 && path[1] == ':') return path.substr(0, 3);  // "C:\"
#endif
    return path.substr(0, keep);
}

// The counterpart of folderOf, with the same skipping of separators at the end: "a/b/" gives "b".
// A path of nothing but separators gives an empty name.
std::string nameOf(const std::string& path) {
    std::size_t end = path.size();
    while (end > 0 && isSeparator(path[end - 1])) --end;
    std::size_t cut = end;
    while (cut > 0 && !isSeparator(path[cut - 1])) --cut;
    return path.substr(cut, end - cut);
}

// The cast to unsigned matters where char is signed: a byte such as 0xC3 would be negative there
// and pass as less than 0x80.
[[maybe_unused]] bool plainAscii(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// A name's first bytes as a part of another name: only [A-Za-z0-9._-], so
// that it is plain ASCII and means nothing to a shell or a file system.
std::string tame(const std::string& name, std::size_t most) {
    // Works byte by byte, so a two-byte UTF-8 letter becomes two underscores, and the length limit
    // counts bytes of the result. With most set to the name's own size nothing is cut, and
    // PrivateFolder::add uses that to test a name: an unchanged result means a plain one.
    std::string out;
    for (char c : name) {
        if (out.size() >= most) break;
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                           c == '_' || c == '-';
        out += plain ? c : '_';
    }
    return out;
}

[[maybe_unused]] std::string errnoText(int error) { return std::generic_category().message(error); }

std::string hex32(uint32_t value) {
    // Eight digits and the ending zero. The zero padding keeps the length fixed, which targetKey
    // counts on for the size of a shortened key.
    char text[9];
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(value));
    return text;
}

// The time as a name that sorts as it runs: 20270104T013000.123Z (UTC).
std::string timeName() {
    // The parts are zero-padded and run from year to millisecond, so comparing two names as text
    // compares their times. The result has 20 characters with 'T' at index 8 and 'Z' at index 19,
    // and saveBackup knows its own files by those places: a change of this form must be made there
    // too.
    const auto now = std::chrono::system_clock::now();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm utc{};
#if defined(_WIN32)
    gmtime_s(&utc, &seconds);
#else
    gmtime_r(&seconds, &utc);
#endif
    char text[96];
    std::snprintf(text, sizeof text, "%04d%02d%02dT%02d%02d%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                  utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(ms % 1000));
    return text;
}

// The n-th name for a time: the time itself, then -001, -002 ... (sorting after it).
std::string numbered(const std::string& base, unsigned n) {
    // The plain name is a prefix of the numbered ones and so sorts before them. Three digits keep
    // that order up to -999, and the callers stop at n = 999.
    if (n == 0) return base;
    char text[16];
    std::snprintf(text, sizeof text, "-%03u", n);
    return base + text;
}

#if defined(_WIN32)

// ---- Windows: UTF-8 and wide paths ---------------------------------------------

std::wstring wide(const std::string& text) {
    // The conversion call treats a length of zero as an error, so empty text is answered here.
    // Text that is not valid UTF-8 also comes back empty; widePath tells the two cases apart by
    // looking at the input.
    if (text.empty()) return {};
    // Called twice: first without a buffer to learn the length, then to fill a string of that
    // length. The invalid-characters flag makes a bad byte fail the call, where otherwise it would
    // be replaced and another file name would result.
    const int count = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                                          nullptr, 0);
    if (count <= 0) return {};
    std::wstring out(static_cast<std::size_t>(count), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), out.data(), count);
    return out;
}

std::string utf8(const std::wstring& text) {
    if (text.empty()) return {};
    const int count =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    if (count <= 0) return {};
    std::string out(static_cast<std::size_t>(count), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), count, nullptr, nullptr);
    return out;
}

std::string winText(DWORD error) {
    // The system allocates the message itself, so it must go back through LocalFree once it has
    // been copied. Line ends, blanks and full stops are trimmed off the end, since the text is put
    // inside longer messages.
    wchar_t* buffer = nullptr;
    const DWORD count = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                           FORMAT_MESSAGE_IGNORE_INSERTS,
                                       nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    if (count > 0 && buffer != nullptr) text = utf8(std::wstring(buffer, count));
    if (buffer != nullptr) LocalFree(buffer);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    // An error code without a system message still yields a text with its number, so that a reason
    // is not left blank.
    return text.empty() ? "system error " + std::to_string(error) : text;
}

std::string lastError() { return winText(GetLastError()); }

// A path as the wide API wants it; empty (with why) when it is not UTF-8.
bool widePath(const std::string& path, std::wstring& out, std::string& why) {
    // An empty result stands for failure, which works because a valid path that is not empty
    // converts to at least one character.
    out = wide(path);
    if (out.empty()) {
        why = path.empty() ? "no file named" : "the name is not valid UTF-8";
        return false;
    }
    return true;
}

fs::path fsPath(const std::string& path) { return fs::path(wide(path)); }
std::string fromFs(const fs::path& path) { return utf8(path.wstring()); }

// Owns one Windows handle and closes it when it goes out of scope. It cannot be copied, because
// two owners would close the same handle twice.
class Handle {
public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle() { close(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    // Both failure values are tested, since CreateFileW reports failure as INVALID_HANDLE_VALUE
    // while other calls use null.
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
    HANDLE get() const { return handle_; }
    // May be called early to learn whether closing worked. The handle is forgotten either way, so
    // the destructor does not close it again, and closing an invalid one counts as success.
    bool close() {
        if (!valid()) return true;
        const bool ok = CloseHandle(handle_) != 0;
        handle_ = INVALID_HANDLE_VALUE;
        return ok;
    }

private:
    HANDLE handle_;
};

bool writeAll(HANDLE handle, const uint8_t* data, std::size_t size) {
    while (size > 0) {
        // WriteFile takes a 32-bit count, so the data goes out in pieces of at most 1 MiB: 2.5 MiB
        // takes at least three calls. The count really written moves the position, so a short
        // write is carried on from where it stopped.
        const DWORD chunk = size > (1u << 20) ? (1u << 20) : static_cast<DWORD>(size);
        DWORD done = 0;
        // A call that succeeds but writes nothing counts as failure, or the loop would not end.
        if (!WriteFile(handle, data, chunk, &done, nullptr) || done == 0) return false;
        data += done;
        size -= done;
    }
    return true;
}

// A name Windows keeps for a device in every folder (NUL, CON, COM1 ..., with
// any extension), or a device path (\\.\...): written through like a device.
bool deviceName(const std::string& path) {
    if (path.rfind("\\\\.\\", 0) == 0 || path.rfind("//./", 0) == 0) return true;
    // The extension and any blanks or colons before it do not hide a device: "com1 .txt" gives the
    // stem "com1 ", then "com1", then "COM1". The capitals are made by hand for ASCII, so the
    // locale has no say.
    std::string stem = nameOf(path);
    stem = stem.substr(0, stem.find('.'));
    while (!stem.empty() && (stem.back() == ' ' || stem.back() == ':')) stem.pop_back();
    for (char& c : stem) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    if (stem == "NUL" || stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "CONIN$" || stem == "CONOUT$")
        return true;
    // Exactly four characters with a last digit from 1 to 9, so "COM1" and "LPT9" match while
    // "COM0", "COM10" and "COMA" are ordinary names.
    return stem.size() == 4 && (stem.rfind("COM", 0) == 0 || stem.rfind("LPT", 0) == 0) && stem[3] >= '1' &&
           stem[3] <= '9';
}

// The short (8.3) form of an existing folder, when it has one.
std::string shortPath(const std::string& path) {
    const std::wstring name = wide(path);
    if (name.empty()) return {};
    // The first call gives the size with the ending zero, the second the length without it. So got
    // < need is the normal outcome, and got >= need means the name grew between the two calls;
    // that is treated as having no short form.
    const DWORD need = GetShortPathNameW(name.c_str(), nullptr, 0);
    if (need == 0) return {};
    std::wstring out(need, L'\0');
    const DWORD got = GetShortPathNameW(name.c_str(), out.data(), need);
    if (got == 0 || got >= need) return {};
    out.resize(got);
    return utf8(out);
}

// The user's SID as text, for a folder only the user (and the system) can reach.
std::wstring userSid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    // Takes over the token, so that the returns below all close it.
    Handle owner(token);
    DWORD need = 0;
    // This call is meant to fail: it has no buffer and just reports how many bytes the user entry
    // needs. The entry has a variable length because the SID lies behind the structure in the same
    // buffer.
    GetTokenInformation(token, TokenUser, nullptr, 0, &need);
    if (need == 0) return {};
    std::vector<uint8_t> buffer(need);
    if (!GetTokenInformation(token, TokenUser, buffer.data(), need, &need)) return {};
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) return {};
    // Copied before LocalFree gives back the text that the conversion allocated. An empty result
    // tells makeFolderIn that no access list can be written.
    std::wstring sid(text);
    LocalFree(text);
    return sid;
}

std::string envUtf8(const char* name) {
    const std::wstring key = wide(name);
    // Read through the wide call, so that a value outside the code page survives. A variable that
    // is not set and one that is empty both come back as an empty string, and the callers treat
    // them alike.
    const wchar_t* value = _wgetenv(key.c_str());
    return value != nullptr ? utf8(value) : std::string();
}

#else

fs::path fsPath(const std::string& path) { return fs::path(path); }
std::string fromFs(const fs::path& path) { return path.string(); }

std::string envUtf8(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

// The POSIX counterpart of Handle: owns one descriptor, cannot be copied, and closes at most once
// because close sets it to -1. An explicit close is used where its result matters, the destructor
// where it does not.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() { close(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    bool close() {
        if (fd_ < 0) return true;
        const bool ok = ::close(fd_) == 0;
        fd_ = -1;
        return ok;
    }

private:
    int fd_;
};

bool writeAll(int fd, const uint8_t* data, std::size_t size) {
    while (size > 0) {
        // write may take fewer bytes than asked, above all on a pipe, so the loop goes on from
        // what was taken. EINTR means a signal came before anything was written, and the same
        // piece is tried again.
        const ssize_t done = ::write(fd, data, size);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return false;
        data += done;
        size -= static_cast<std::size_t>(done);
    }
    return true;
}

// Writing into a FIFO whose reader has gone raises SIGPIPE, which would end
// the host's process: the signal is held back on this thread for the write,
// and one it raised is taken off again.
class NoPipeSignal {
public:
    NoPipeSignal() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        // Notes whether a SIGPIPE was already waiting before the write. The destructor leaves such
        // a signal alone, because it belongs to the host and not to this write.
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        wasPending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
    }
    ~NoPipeSignal() {
        // The signal must be taken off before the old mask comes back, since unblocking would
        // deliver it at once. The wait has a zero timeout, so it picks up what is pending without
        // sleeping.
        if (!wasPending_) {
            sigset_t pending;
            sigemptyset(&pending);
            sigpending(&pending);
            if (sigismember(&pending, SIGPIPE) == 1) {
                const timespec none{0, 0};
                while (sigtimedwait(&pipe_, nullptr, &none) < 0 && errno == EINTR) {
                }
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    NoPipeSignal(const NoPipeSignal&) = delete;
    NoPipeSignal& operator=(const NoPipeSignal&) = delete;

private:
    sigset_t pipe_;
    sigset_t old_;
    bool wasPending_ = false;
};

// Makes a file's folder entry last through a power cut.
void syncFolder(const std::string& folder) {
    // Done as well as it can be: a folder that cannot be opened or flushed is passed over, since
    // the file already has its name by then.
    Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.valid()) (void)::fsync(fd.get());
}

#endif

// ---- Folders -------------------------------------------------------------------

#if defined(_WIN32)
// Tells apart the names of folders made in one process at once.
std::atomic<uint32_t> folderCounter{0};
#endif

// A new folder in base whose name begins with prefix, that only this user can
// reach (0700; on Windows, with private set, a DACL for the user alone).
bool makeFolderIn(const std::string& base, const std::string& prefix, [[maybe_unused]] bool privateAcl,
                  std::string& folder, std::string& why) {
#if defined(_WIN32)
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, FALSE};
    if (privateAcl) {
        // The list is protected from the parent's rights (P) and gives full access to the user and
        // to SYSTEM. OICI passes both entries on to files and folders made inside.
        const std::wstring sid = userSid();
        const std::wstring sddl = L"D:P(A;OICI;FA;;;" + sid + L")(A;OICI;FA;;;SY)";
        // An empty SID would leave an entry without an owner in the text, so it stops here and no
        // folder is made with weaker rights.
        if (sid.empty() ||
            !ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
            why = "no private folder can be made in " + base + ": the user's access rights cannot be named";
            return false;
        }
        attributes.lpSecurityDescriptor = descriptor;
    }
    LARGE_INTEGER ticks{};
    QueryPerformanceCounter(&ticks);
    bool made = false;
    DWORD error = 0;
    // The counter and the moved tick value give a new name on each try. Only a name that is taken
    // is worth another try; another error, such as a refused access, would come back the same way
    // and ends the loop.
    for (unsigned attempt = 0; attempt < 100 && !made; ++attempt) {
        const uint32_t mix = static_cast<uint32_t>(ticks.QuadPart * 2654435761u) ^ (GetCurrentProcessId() << 16) ^
                             (folderCounter.fetch_add(1) * 40503u) ^ static_cast<uint32_t>(GetTickCount64());
        folder = join(base, prefix + hex32(mix));
        // CreateDirectoryW fails on any name that exists, whatever it is: nothing planted is used.
        if (CreateDirectoryW(wide(folder).c_str(), privateAcl ? &attributes : nullptr)) {
            made = true;
            break;
        }
        error = GetLastError();
        if (error != ERROR_ALREADY_EXISTS) break;
        ticks.QuadPart += 7919;
    }
    if (descriptor != nullptr) LocalFree(descriptor);
    if (made) return true;
    // An empty name is how PrivateFolder knows it owns nothing, so a name that was tried but not
    // made must not stay: remove would delete whatever lies there.
    folder.clear();
    why = "no private folder can be made in " + base + ": " + winText(error);
    return false;
#else
    // mkdtemp makes a new folder of mode 0700: no one else can put a link or a file in it.
    std::string pattern = join(base, prefix + "XXXXXX");
    // mkdtemp writes the name it chose over the X's in the string's own buffer. It is handed on
    // only after success, so folder stays as it was on failure.
    if (::mkdtemp(pattern.data()) != nullptr) {
        folder = pattern;
        return true;
    }
    why = "no private folder can be made in " + base + ": " + errnoText(errno);
    return false;
#endif
}

// The system's temporary folder, by a path the library's narrow open can use.
bool temporaryBase(std::string& base, bool& privateAcl, std::string& why) {
#if defined(_WIN32)
    wchar_t buffer[MAX_PATH + 2];
    const DWORD got = GetTempPathW(MAX_PATH + 1, buffer);
    std::string temp = got > 0 && got <= MAX_PATH ? utf8(std::wstring(buffer, got)) : std::string();
    // Tried in order of preference; the first that is plain ASCII and an existing folder wins.
    // Empty entries, left by a missing short form, are skipped in the loop.
    std::vector<std::string> candidates;
    if (!temp.empty()) {
        candidates.push_back(temp);
        candidates.push_back(shortPath(temp));
    }
    // A user name outside ASCII puts one in the temporary folder's path; its
    // short form, or the short form of the user's local application data,
    // has none where the volume keeps short names; else the machine's
    // program data folder, where the private folder's own rights keep others out.
    const std::string local = envUtf8("LOCALAPPDATA");
    if (!local.empty()) candidates.push_back(shortPath(local));
    const std::string data = envUtf8("ProgramData");
    candidates.push_back(data.empty() ? std::string("C:\\ProgramData") : data);
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const std::string& candidate = candidates[i];
        if (candidate.empty() || !plainAscii(candidate)) continue;
        const DWORD attributes = GetFileAttributesW(wide(candidate).c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) continue;
        base = candidate;
        // The user's own folders keep others out already; the shared one needs rights of the folder's own.
        privateAcl = i + 1 == candidates.size();
        return true;
    }
    why = "no folder with a plain ASCII path for the library's private files (the temporary folder is " + temp +
          "; set TMP to one)";
    return false;
#else
    privateAcl = false;
    const std::string temp = envUtf8("TMPDIR");
    // A relative TMPDIR would move with the current folder, so it is passed over for /tmp, as one
    // that is not set is.
    base = !temp.empty() && temp.front() == '/' ? temp : std::string("/tmp");
    (void)why;
    return true;
#endif
}

// Makes path and every folder above it that is missing (new ones 0700).
bool makeFolders(const std::string& path, std::string& why) {
#if defined(_WIN32)
    std::error_code ec;
    // What is there afterwards decides, not the error code: if another process made the folder at
    // the same moment the goal is reached all the same. The code then serves just to explain a
    // failure.
    fs::create_directories(fsPath(path), ec);
    const DWORD attributes = GetFileAttributesW(wide(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return true;
    why = "the folder " + path + " cannot be made" + (ec ? ": " + ec.message() : std::string());
    return false;
#else
    // Walks from the top down and stops at each separator and at the end: "/a/b" makes "/a" at 2
    // and "/a/b" at 4. Starting at 1 skips the root, which needs no making.
    for (std::size_t at = 1; at <= path.size(); ++at) {
        if (at < path.size() && path[at] != '/') continue;
        const std::string part = path.substr(0, at);
        // EEXIST says that something has the name, not what it is, hence the look with stat. stat
        // follows links, so a link to a folder serves as a part of the path, unlike a link as the
        // file to be replaced.
        if (::mkdir(part.c_str(), 0700) == 0 || errno == EEXIST) {
            struct stat st {};
            if (::stat(part.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
                why = "the folder " + path + " cannot be made: " + part + " is not a folder";
                return false;
            }
            continue;
        }
        why = "the folder " + path + " cannot be made: " + errnoText(errno);
        return false;
    }
    return true;
#endif
}

// ---- Replacing a file ----------------------------------------------------------------

// What a path holds before it is replaced.
struct Earlier {
    bool exists = false;
    uint32_t links = 1;
#if !defined(_WIN32)
    mode_t mode = 0;
    uid_t owner = 0;
    gid_t group = 0;
#endif
};

// Why the folder a new file would go in cannot take it, or empty.
std::string whyFolderUnusable(const std::string& path) {
    // Shared by the checks for a new and for an existing target, because both end in a new name in
    // that folder. An empty result means usable.
    const std::string folder = folderOf(path);
#if defined(_WIN32)
    const DWORD attributes = GetFileAttributesW(wide(folder).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return "the folder " + folder + " does not exist";
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return folder + " is not a folder";
    return {};
#else
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) {
        return errno == ENOENT || errno == ENOTDIR ? "the folder " + folder + " does not exist"
                                                   : "the folder " + folder + ": " + errnoText(errno);
    }
    if (!S_ISDIR(st.st_mode)) return folder + " is not a folder";
    // Making a private folder and renaming out of it changes entries of this folder, which takes
    // write and search rights on it, not just on the file.
    if (::access(folder.c_str(), W_OK | X_OK) != 0) return "the folder " + folder + " cannot be written: " + errnoText(errno);
    return {};
#endif
}

// Checks that path is absent or a regular file the user may write (as cp
// would), and notes what it is. A link, a folder or another kind is refused.
bool checkReplaceable(const std::string& path, Earlier& earlier, std::string& why) {
    earlier = Earlier{};
    if (path.empty()) {
        why = "no file named";
        return false;
    }
#if defined(_WIN32)
    std::wstring name;
    if (!widePath(path, name, why)) return false;
    // Tested by name before the file system is asked, because such a name means the device
    // whatever folder it is written in.
    if (deviceName(path)) {
        why = "is a device, not a file";
        return false;
    }
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        // Not being there is fine for a new file. A missing path is let through too, so that
        // whyFolderUnusable can name the folder that does not exist.
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
            why = winText(error);
            return false;
        }
        why = whyFolderUnusable(path);
        return why.empty();
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        why = "is a symbolic link";
        return false;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        why = "is a folder, not a file";
        return false;
    }
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        why = "cannot be written: it is read-only";
        return false;
    }
    earlier.exists = true;
    // Opens for the attributes alone, which works even while others use the file, and without
    // following a link. If it fails, links stays 1: the count serves a note to the user and does
    // not decide the replacement.
    Handle file(CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    BY_HANDLE_FILE_INFORMATION information{};
    if (file.valid() && GetFileInformationByHandle(file.get(), &information))
        earlier.links = information.nNumberOfLinks;
    if (file.valid() && GetFileType(file.get()) != FILE_TYPE_DISK) {
        why = "is not a regular file";
        return false;
    }
    return true;
#else
    struct stat st {};
    // lstat looks at the name itself. stat would describe what a link points to, and the rename
    // would then replace the link while the checks had passed the file behind it.
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) {
            why = errno == ENOTDIR ? "a part of the path is not a folder" : errnoText(errno);
            return false;
        }
        why = whyFolderUnusable(path);
        return why.empty();
    }
    if (S_ISLNK(st.st_mode)) {
        why = "is a symbolic link";
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        why = "is a folder, not a file";
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        why = "is not a regular file";
        return false;
    }
    // The rename would not need this right: it asks for the folder's, not the file's. Without the
    // check a file the user has made read-only would be replaced.
    if (::access(path.c_str(), W_OK) != 0) {
        why = "cannot be written: " + errnoText(errno);
        return false;
    }
    // An existing file that may be written is still not enough, since the new content arrives
    // under a new name in the same folder.
    if (const std::string folder = whyFolderUnusable(path); !folder.empty()) {
        why = folder;
        return false;
    }
    earlier.exists = true;
    earlier.links = static_cast<uint32_t>(st.st_nlink);
    earlier.mode = st.st_mode;
    earlier.owner = st.st_uid;
    earlier.group = st.st_gid;
    return true;
#endif
}

// Creates path exclusively (never through a link) and writes bytes into it.
bool createExclusive(const std::string& path, std::span<const uint8_t> bytes, [[maybe_unused]] unsigned mode,
                     std::string& why) {
#if defined(_WIN32)
    std::wstring name;
    if (!widePath(path, name, why)) return false;
    // CREATE_NEW fails on a name that exists, and a share mode of 0 keeps others from opening the
    // file while it is half written.
    Handle file(CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        why = path + " cannot be made: " + lastError();
        return false;
    }
    // The reason is taken before the clean-up calls, which would overwrite the last error. The
    // handle must be closed before the delete, because it was opened without sharing.
    if (!writeAll(file.get(), bytes.data(), bytes.size()) || !FlushFileBuffers(file.get())) {
        why = path + " cannot be written: " + lastError();
        file.close();
        DeleteFileW(name.c_str());
        return false;
    }
    if (!file.close()) {
        why = path + " cannot be written: " + lastError();
        DeleteFileW(name.c_str());
        return false;
    }
    return true;
#else
    // O_EXCL refuses any name that exists, a dangling link included. The mode is what is asked for
    // before the umask: 0666 under a umask of 022 gives 0644.
    Descriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode)));
    if (!fd.valid()) {
        why = path + " cannot be made: " + errnoText(errno);
        return false;
    }
    if (!writeAll(fd.get(), bytes.data(), bytes.size())) {
        why = path + " cannot be written: " + (errno == 0 ? std::string("short write") : errnoText(errno));
        fd.close();
        ::unlink(path.c_str());
        return false;
    }
    // Some file systems report a failed write only at close, so the result is checked here and a
    // file that may be incomplete is removed.
    if (!fd.close()) {
        why = path + " cannot be written: " + errnoText(errno);
        ::unlink(path.c_str());
        return false;
    }
    return true;
#endif
}

// Gives a finished part the earlier file's mode (and, run as root, its owner)
// and flushes it to the disk, so that the rename puts a whole file in place.
bool settlePart(const std::string& part, [[maybe_unused]] const Earlier& earlier, std::string& why) {
#if defined(_WIN32)
    // Only the flush is needed on Windows. The part is opened again by its path because commit
    // also comes here with a part that this code did not write itself.
    Handle file(CreateFileW(wide(part).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.valid() || !FlushFileBuffers(file.get())) {
        why = "the part " + part + " cannot be finished: " + lastError();
        return false;
    }
    file.close();
    return true;
#else
    // The checks and changes below all go through this one descriptor, so they concern the same
    // file even if the name should change meanwhile.
    Descriptor fd(::open(part.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        why = "the part " + part + " cannot be finished: " + (fd.valid() ? "not a file" : errnoText(errno));
        return false;
    }
    if (earlier.exists) {
        // Keeps the nine permission bits and drops set-id and sticky bits, since the new file may
        // have another owner: 04755 becomes 0755.
        mode_t mode = earlier.mode & 0777;
        if (::geteuid() == 0) {
            // Root keeps the owner, and with it the set-id bits (chown drops them, so the mode comes after).
            if (::fchown(fd.get(), earlier.owner, earlier.group) != 0) {
                why = "the part " + part + " cannot get the earlier owner: " + errnoText(errno);
                return false;
            }
            mode = earlier.mode & 07777;
        } else if (st.st_gid != earlier.group && ::fchown(fd.get(), static_cast<uid_t>(-1), earlier.group) != 0) {
            // The earlier group cannot be kept: its rights would pass to another group, so they go.
            mode &= ~static_cast<mode_t>(070);
        }
        // Set explicitly, so the umask has no part in it. Where the earlier group could not be
        // kept the group bits are gone already: 0664 ends as 0604.
        if (::fchmod(fd.get(), mode) != 0) {
            why = "the part " + part + " cannot get the earlier mode: " + errnoText(errno);
            return false;
        }
    }
    // The content must reach the disk before the name does. Renamed first, a power cut could leave
    // the target's name on an empty or partial file.
    if (::fsync(fd.get()) != 0) {
        why = "the part " + part + " cannot be flushed: " + errnoText(errno);
        return false;
    }
    return true;
#endif
}

// Renames part to target. Replacing: over an earlier file (on Windows tried
// again for up to 2 s while the rename is refused because another rename is
// replacing target at that moment, as when two uploads into one file end
// together: the last to finish wins). Not replacing: fails with exists set
// when target is there.
bool movePart(const std::string& part, const std::string& target, bool replace, bool& exists, std::string& why) {
    // Splits failure in two for the callers: with exists set they may try another name, without it
    // the move cannot work and they stop.
    exists = false;
#if defined(_WIN32)
    const std::wstring from = wide(part);
    std::wstring to;
    if (!widePath(target, to, why)) return false;
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
    // Retries pause 10 ms, so there are about 200 at most. A target that stays locked or protected
    // still ends in an error after the 2 s.
    const ULONGLONG until = GetTickCount64() + 2000;
    for (;;) {
        if (MoveFileExW(from.c_str(), to.c_str(), flags)) return true;
        const DWORD error = GetLastError();
        if (!replace && (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)) {
            exists = true;
            why = target + " exists";
            return false;
        }
        if (replace && (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) && GetTickCount64() < until) {
            Sleep(10);
            continue;
        }
        why = "cannot replace " + target + ": " + winText(error);
        return false;
    }
#else
    if (replace) {
        if (::rename(part.c_str(), target.c_str()) != 0) {
            why = "cannot replace " + target + ": " + errnoText(errno);
            return false;
        }
    } else {
#if defined(__linux__)
        // Claims the name and moves the file in one step, so two processes that want the same name
        // cannot both get it.
        if (::renameat2(AT_FDCWD, part.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
            syncFolder(folderOf(target));
            return true;
        }
        // These two errors mean that the kernel or the file system lacks the flag, and the hard
        // link below takes over. Other errors are final.
        if (errno != EINVAL && errno != ENOSYS) {
            exists = errno == EEXIST;
            why = (exists ? target + " exists" : "cannot make " + target + ": " + errnoText(errno));
            return false;
        }
#endif
        // A file system without the no-replace rename: a hard link fails on a name that exists.
        if (::link(part.c_str(), target.c_str()) != 0) {
            exists = errno == EEXIST;
            why = (exists ? target + " exists" : "cannot make " + target + ": " + errnoText(errno));
            return false;
        }
        ::unlink(part.c_str());
    }
    // The rename changes an entry of the folder, which the file's own fsync does not cover.
    syncFolder(folderOf(target));
    return true;
#endif
}

// A part file in a new private folder beside a target, written whole and
// flushed; moveTo puts it in place. The folder goes when the object does.
class Staged {
public:
    bool make(const std::string& target, std::span<const uint8_t> bytes, unsigned mode, const Earlier& earlier,
              std::string& why) {
        // Beside the target means on the same file system, and a rename works only within one.
        if (!folder_.makeBeside(target, why)) return false;
        part_ = folder_.path("part");
        // The part is written and flushed before moveTo can be called, so what gets the target's
        // name is complete. make is meant for one use per object: a second call would find "part"
        // there and fail.
        return createExclusive(part_, bytes, mode, why) && settlePart(part_, earlier, why);
    }
    bool moveTo(const std::string& target, bool replace, bool& exists, std::string& why) {
        return movePart(part_, target, replace, exists, why);
    }

private:
    PrivateFolder folder_;
    std::string part_;
};

// Writes a new file named base, base-001, ... in folder; its path, or empty with why.
std::string writeNumbered(const std::string& folder, const std::string& base, const std::string& suffix,
                          std::span<const uint8_t> bytes, std::string& why) {
    // The content is written once, and the same part is then offered to one name after another.
    // The move itself finds out whether a name is free, so no gap lies between looking and taking.
    Staged staged;
    if (!staged.make(join(folder, base + suffix), bytes, 0600, Earlier{}, why)) return {};
    for (unsigned n = 0; n < 1000; ++n) {
        const std::string path = join(folder, numbered(base, n) + suffix);
        bool exists = false;
        if (staged.moveTo(path, false, exists, why)) return path;
        // Failure for another reason than a taken name would repeat with the next number, so it
        // ends here with the reason from moveTo.
        if (!exists) return {};
    }
    why = "no free name for " + join(folder, base + suffix);
    return {};
}

// ---- Reading ----------------------------------------------------------------------

std::string sizeText(uint64_t limit) { return "larger than " + std::to_string(limit) + " bytes"; }

// ---- Intent records ---------------------------------------------------------------

// A value on one line: '%', control bytes and DEL as %XX, so that no value
// can end its line or start another.
std::string escape(const std::string& value) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (char c : value) {
        // "a%b" and a line end become "a%25b%0A". An '=' needs no escape, because parseIntent
        // splits at the first one and keys contain none. Bytes from 0x80 up, as in UTF-8 names,
        // pass unchanged.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || c == '%') {
            out += '%';
            out += digits[byte >> 4];
            out += digits[byte & 15];
        } else {
            out += c;
        }
    }
    return out;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool unescape(const std::string& value, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '%') {
            out += value[i];
            continue;
        }
        // Both digits must be there: "%4" at the end is refused, as is "%G1". A cut or altered
        // value is thus reported and not read as something else.
        if (i + 2 >= value.size()) return false;
        const int high = hexDigit(value[i + 1]);
        const int low = hexDigit(value[i + 2]);
        if (high < 0 || low < 0) return false;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return true;
}

bool parseNumber(const std::string& text, uint32_t& value) {
    // Ten digits are enough for 4294967295 and cannot overflow the 64-bit sum, so the range check
    // after the loop is exact: 4294967296 is refused. Leading zeros pass, which listIntents allows
    // for when it compares folder names.
    if (text.empty() || text.size() > 10) return false;
    uint64_t number = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        number = number * 10 + static_cast<uint64_t>(c - '0');
    }
    if (number > 0xFFFFFFFFu) return false;
    value = static_cast<uint32_t>(number);
    return true;
}

// parseIntent wants this line first and exactly so; a record with another number is refused as a
// whole.
constexpr const char* kIntentHeader = "zel2-intent 1";
// A record and its image share one stem and differ in these endings. listIntents finds the image
// by exchanging one for the other, so both must be made from the same stem, as writeIntent does.
constexpr const char* kIntentSuffix = ".intent";
constexpr const char* kImageSuffix = ".image";

std::string intentText(const Intent& intent) {
    std::string text = std::string(kIntentHeader) + "\n";
    // Goes through escape for the numbers as well, where it changes nothing, so that all lines are
    // made one way. parseIntent does not depend on their order.
    const auto line = [&text](const char* key, const std::string& value) {
        text += key;
        text += '=';
        text += escape(value);
        text += '\n';
    };
    line("link", std::to_string(intent.link));
    line("designated", intent.designated ? "1" : "0");
    line("program", std::to_string(intent.program));
    line("high", std::to_string(intent.high));
    line("middle", std::to_string(intent.middle));
    line("low", std::to_string(intent.low));
    line("name", intent.name);
    line("earlier", intent.earlier);
    line("backup", intent.backupPath);
    line("what", intent.what);
    return text;
}

// Reads a record's text; false with the reason. The image's path comes from
// the record's own, never from its text.
bool parseIntent(const std::string& text, Intent& intent, std::string& why) {
    std::size_t at = 0;
    std::vector<std::string> seen;
    bool headed = false;
    unsigned lineNumber = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        // Each line was written with its end, so a last line without one shows a record that was
        // cut off.
        if (end == std::string::npos) {
            why = "a line without its end";
            return false;
        }
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        ++lineNumber;
        if (!headed) {
            if (line != kIntentHeader) {
                why = "not an intent record";
                return false;
            }
            headed = true;
            continue;
        }
        const std::size_t equals = line.find('=');
        std::string value;
        // Applies to unknown keys too: they must have the form key=value with a readable value,
        // and are then ignored.
        if (equals == std::string::npos || !unescape(line.substr(equals + 1), value)) {
            why = "line " + std::to_string(lineNumber) + " cannot be read";
            return false;
        }
        const std::string key = line.substr(0, equals);
        // A key given twice is refused, since there would be no telling which value was meant.
        if (std::find(seen.begin(), seen.end(), key) != seen.end()) {
            why = "line " + std::to_string(lineNumber) + " repeats " + key;
            return false;
        }
        seen.push_back(key);
        bool good = true;
        uint32_t flag = 0;
        if (key == "link") good = parseNumber(value, intent.link);
        else if (key == "designated") {
            // Just 0 and 1 pass; another number makes the record bad and is not read as true.
            good = parseNumber(value, flag) && flag <= 1;
            intent.designated = flag == 1;
        } else if (key == "program") good = parseNumber(value, intent.program);
        else if (key == "high") good = parseNumber(value, intent.high);
        else if (key == "middle") good = parseNumber(value, intent.middle);
        else if (key == "low") good = parseNumber(value, intent.low);
        else if (key == "name") intent.name = value;
        else if (key == "earlier") {
            // A closed set of words. Only "backup" brings a duty with it: the path that is checked
            // at the end.
            good = value == "backup" || value == "none" || value == "unknown";
            intent.earlier = value;
        } else if (key == "backup") intent.backupPath = value;
        else if (key == "what") intent.what = value;
        // Other keys are left to later versions.
        if (!good) {
            why = "line " + std::to_string(lineNumber) + " holds a bad " + key;
            return false;
        }
    }
    // Without these a record does not say what was being written or what was there before. The
    // other keys may be missing and keep the value the caller's object came with. No header at all
    // can only mean an empty text here.
    for (const char* key : {"link", "designated", "program", "earlier"}) {
        if (std::find(seen.begin(), seen.end(), key) == seen.end()) {
            why = headed ? std::string("no ") + key : "empty";
            return false;
        }
    }
    if (intent.earlier == "backup" && intent.backupPath.empty()) {
        why = "a backup without its path";
        return false;
    }
    return true;
}

bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// For link 3 and the kind "intents" this gives state/intents/link-3. listIntents takes the same
// form apart again when it looks through all links.
std::string linkFolder(const std::string& state, const char* kind, uint32_t link) {
    return join(join(state, kind), "link-" + std::to_string(link));
}

}  // namespace

// ---- Sources -----------------------------------------------------------------

bool readSource(const std::string& path, uint64_t limit, std::vector<uint8_t>& bytes, std::string& why) {
    // Cleared at the start and again when reading breaks off, so a false return leaves no partial
    // content. The limit is inclusive: a file of exactly that size is read. Links are followed
    // here, since a source is only read.
    bytes.clear();
    if (path.empty()) {
        why = "no file named";
        return false;
    }
    uint8_t buffer[65536];
#if defined(_WIN32)
    std::wstring name;
    if (!widePath(path, name, why)) return false;
    Handle file(CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        // Saved at once, because the attribute query that follows may set a new last error. That
        // query is made because opening a folder fails with an access error that would not tell
        // what is wrong.
        const DWORD error = GetLastError();
        const DWORD attributes = GetFileAttributesW(name.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            why = "is a folder, not a file";
        else if (error == ERROR_FILE_NOT_FOUND)
            why = "no such file";
        else if (error == ERROR_PATH_NOT_FOUND)
            why = "the folder " + folderOf(path) + " does not exist";
        else
            why = "cannot be read: " + winText(error);
        return false;
    }
    const bool regular = GetFileType(file.get()) == FILE_TYPE_DISK;
    if (regular) {
        LARGE_INTEGER size{};
        // Refuses a large file before reading it. The size is known for disk files only and may
        // grow while reading, so the loop below checks again.
        if (GetFileSizeEx(file.get(), &size) && static_cast<uint64_t>(size.QuadPart) > limit) {
            why = sizeText(limit);
            return false;
        }
    }
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) {
            const DWORD error = GetLastError();
            // A pipe whose writer has closed its end reports an error, which here is the normal
            // end of the data.
            if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) break;
            why = "cannot be read whole: " + winText(error);
            bytes.clear();
            return false;
        }
        if (got == 0) break;
        if (bytes.size() + got > limit) {
            why = sizeText(limit);
            bytes.clear();
            return false;
        }
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
    return true;
#else
    // One open: a FIFO's writer is met once, and what it writes is all there is.
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid()) {
        // Kept aside, because the stat that tells a missing file from a missing folder can change
        // errno.
        const int error = errno;
        struct stat st {};
        if (error == ENOENT)
            why = ::stat(folderOf(path).c_str(), &st) == 0 ? "no such file"
                                                           : "the folder " + folderOf(path) + " does not exist";
        else if (error == ENOTDIR)
            why = "a part of the path is not a folder";
        else
            why = "cannot be read: " + errnoText(error);
        return false;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        why = "cannot be read: " + errnoText(errno);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        why = "is a folder, not a file";
        return false;
    }
    if (S_ISREG(st.st_mode)) {
        // An early answer for regular files. A FIFO or a device has no useful size and is held to
        // the limit in the loop.
        if (static_cast<uint64_t>(st.st_size) > limit) {
            why = sizeText(limit);
            return false;
        }
        bytes.reserve(static_cast<std::size_t>(st.st_size));
    }
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            why = "cannot be read whole: " + errnoText(errno);
            bytes.clear();
            return false;
        }
        if (got == 0) break;
        // Checked before the bytes are added, so memory stays within the limit even for a source
        // that does not end.
        if (bytes.size() + static_cast<uint64_t>(got) > limit) {
            why = sizeText(limit);
            bytes.clear();
            return false;
        }
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
    return true;
#endif
}

// ---- Private folders -------------------------------------------------------------

PrivateFolder::~PrivateFolder() { remove(); }

bool PrivateFolder::make(std::string& why) {
    // A second call keeps the folder there is. One object owns one folder at a time, and remove
    // must come before another is made.
    if (!folder_.empty()) return true;
    std::string base;
    bool privateAcl = false;
    if (!temporaryBase(base, privateAcl, why)) return false;
    // The folder's name is stored directly in folder_, so from here on the destructor removes it,
    // also when a check below fails.
    if (!makeFolderIn(base, "zel2-", privateAcl, folder_, why)) return false;
#if defined(_WIN32)
    if (!plainAscii(folder_)) {
        why = "the private folder " + folder_ + " has no plain ASCII path";
        remove();
        return false;
    }
#endif
    return true;
}

bool PrivateFolder::makeBeside(const std::string& target, std::string& why) {
    if (!folder_.empty()) return true;
    // The name is built from at most 40 bytes of the target's: "a b.bin" gives ".a_b.bin.zel2-"
    // and a unique ending. The leading dot also keeps it out of the listings of backups and
    // intents.
    std::string folder = folderOf(target);
#if defined(_WIN32)
    if (!plainAscii(folder)) {
        // The short form is used where there is one. Where there is none the long path stays and
        // the folder is made all the same; UploadTarget::prepare then sees that it is not plain
        // ASCII.
        const std::string brief = shortPath(folder);
        if (!brief.empty()) folder = brief;
    }
#endif
    // Hidden, and named for the file it serves, so that one left by a power cut tells what it was.
    return makeFolderIn(folder, "." + tame(nameOf(target), 40) + ".zel2-", false, folder_, why);
}

std::string PrivateFolder::add(const std::string& name, std::span<const uint8_t> bytes, std::string& why) {
    // The folder is made with the first file. The name test below refuses separators and "..", so
    // a file cannot land outside it. A name added twice fails, because the file is created
    // exclusively.
    if (folder_.empty() && !make(why)) return {};
    if (name.empty() || name == "." || name == ".." || tame(name, name.size()) != name) {
        why = "\"" + name + "\" is not a plain file name";
        return {};
    }
    const std::string made = path(name);
    if (!createExclusive(made, bytes, 0600, why)) return {};
    return made;
}

// Builds the name without looking whether the file exists. Without a folder it would be a bare
// name in the current folder, so callers make the folder first.
std::string PrivateFolder::path(const std::string& name) const { return join(folder_, name); }

// Takes along whatever is still inside, such as a part that was not moved. Errors are passed over,
// since this also runs in destructors, and a second call does nothing.
void PrivateFolder::remove() {
    if (folder_.empty()) return;
    std::error_code ignored;
    // Only what this user put in a folder no one else can reach; links in it are removed, never followed.
    fs::remove_all(fsPath(folder_), ignored);
    folder_.clear();
}

// ---- The atomic writer -------------------------------------------------------

bool writeAtomically(const std::string& path, std::span<const uint8_t> bytes, std::string& why) {
    Earlier earlier;
    // The check comes before anything is made, so a refused target leaves no trace. It also
    // supplies the earlier mode that settlePart puts on the part.
    if (!checkReplaceable(path, earlier, why)) return false;
    Staged staged;
    bool exists = false;
    // 0666 before the umask counts for a new file only; an existing one passes on its own mode.
    // The private folder goes when staged does, after success and failure alike.
    return staged.make(path, bytes, 0666, earlier, why) && staged.moveTo(path, true, exists, why);
}

// ---- Upload targets ------------------------------------------------------------

UploadTarget::~UploadTarget() { discard(); }

// Decides how the upload will reach its target: direct_ for standard output and devices, copy_
// where the folder has no ASCII path, otherwise a rename. In each case part_ names a file in a
// private folder that commit later reads or moves.
bool UploadTarget::prepare(std::string& why) {
    // A part name that is set means prepared. commit and discard clear it.
    if (!part_.empty()) return true;
    note_.clear();
    if (target_.empty()) {
        why = "no file named";
        return false;
    }
    if (target_ == "-") {
        direct_ = true;
        // There is no folder beside standard output, so the part goes to the temporary folder.
        if (!folder_.make(why)) return false;
        part_ = folder_.path("upload.part");
        return true;
    }
#if defined(_WIN32)
    if (deviceName(target_)) {
        direct_ = true;
        if (!folder_.make(why)) return false;
        part_ = folder_.path("upload.part");
        return true;
    }
#else
    struct stat st {};
    // lstat again: a link to a FIFO does not count as one here and is refused as a link further
    // down.
    if (::lstat(target_.c_str(), &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode))) {
        // Written through once the upload has succeeded: a rename would put a plain file in its place.
        if (::access(target_.c_str(), W_OK) != 0) {
            why = "cannot be written: " + errnoText(errno);
            return false;
        }
        direct_ = true;
        if (!folder_.make(why)) return false;
        part_ = folder_.path("upload.part");
        return true;
    }
#endif
    Earlier earlier;
    if (!checkReplaceable(target_, earlier, why)) return false;
    // A rename gives this name a new file, while the other names go on pointing to the old one.
    // That is allowed, but the user should know, hence the note.
    if (earlier.links > 1)
        note_ = target_ + " has " + std::to_string(earlier.links) +
                " names (hard links): the upload replaces this one only, the others keep the earlier content";
    if (!folder_.makeBeside(target_, why)) return false;
#if defined(_WIN32)
    // makeBeside has already tried the short form, so a path outside ASCII here means there is
    // none.
    if (!plainAscii(folder_.folder())) {
        // The folder has no plain ASCII path the library could open: the part
        // is written in the temporary folder and copied beside FILE at the end.
        folder_.remove();
        // With copy_ set commit cannot rename, because the temporary folder may be on another
        // volume; it reads the part and writes it anew beside the target.
        copy_ = true;
        if (!folder_.make(why)) return false;
    }
#endif
    part_ = folder_.path("upload.part");
    return true;
}

bool UploadTarget::commit(std::string& why) {
    if (part_.empty()) {
        why = "the upload's part was never made";
        return false;
    }
    bool ok = false;
    if (direct_) {
        ok = writeThrough(why);
    } else if (copy_) {
        // UINT64_MAX means no limit: the part is this layer's own file, and its size was settled
        // by the upload.
        std::vector<uint8_t> bytes;
        if (!readSource(part_, UINT64_MAX, bytes, why))
            why = "the upload cannot be read back from " + part_ + ": " + why;
        else
            ok = writeAtomically(target_, bytes, why);
    } else {
        // Checked again: the target may have changed kind while the upload ran.
        Earlier earlier;
        bool exists = false;
        // The fresh look also supplies the mode and owner as they are now. The order matters:
        // settle and flush the part, then rename, and stop at the first step that fails.
        ok = checkReplaceable(target_, earlier, why) && settlePart(part_, earlier, why) &&
             movePart(part_, target_, true, exists, why);
    }
    // Runs after failure too, so the part is gone then and prepare has to be called before another
    // try. After a rename just the empty folder is left to remove.
    discard();
    return ok;
}

bool UploadTarget::writeThrough(std::string& why) {
    // The whole part is read before the target is opened, so a part that cannot be read sends
    // nothing to it.
    std::vector<uint8_t> bytes;
    if (!readSource(part_, UINT64_MAX, bytes, why)) {
        why = "the upload cannot be read back from " + part_ + ": " + why;
        return false;
    }
    // Text the program still holds in its stdout buffer must go out first, because the bytes below
    // bypass that buffer and would overtake it.
    std::fflush(stdout);
#if defined(_WIN32)
    if (target_ == "-") {
        // Written through the raw handle, so the C library does not turn line feeds into CR LF and
        // spoil binary data.
        HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
        if (out == INVALID_HANDLE_VALUE || out == nullptr || !writeAll(out, bytes.data(), bytes.size())) {
            why = "standard output cannot be written: " + lastError();
            return false;
        }
        return true;
    }
    std::wstring name;
    if (!widePath(target_, name, why)) return false;
    Handle file(CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        why = "cannot be written: " + lastError();
        return false;
    }
    // Looked at through the open handle: writing into an ordinary file here would overwrite it in
    // place, without the protection the rename gives.
    if (GetFileType(file.get()) == FILE_TYPE_DISK) {
        why = "has become a file since the upload began";
        return false;
    }
    if (!writeAll(file.get(), bytes.data(), bytes.size())) {
        why = "cannot be written: " + lastError();
        return false;
    }
    file.close();
    return true;
#else
    // Lives until the function returns and so covers both standard output and a FIFO. A reader
    // that has gone then shows as a failed write with a reason.
    NoPipeSignal quiet;
    if (target_ == "-") {
        if (!writeAll(STDOUT_FILENO, bytes.data(), bytes.size())) {
            why = "standard output cannot be written: " + errnoText(errno);
            return false;
        }
        return true;
    }
    // No O_CREAT: what is written is the FIFO or the device found before, never a new file.
    Descriptor fd(::open(target_.c_str(), O_WRONLY | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    // Asks the descriptor and not the path, so the object that is checked is the one that is
    // written.
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0) {
        why = "cannot be written: " + errnoText(errno);
        return false;
    }
    if (!S_ISFIFO(st.st_mode) && !S_ISCHR(st.st_mode)) {
        why = "is no longer a FIFO or a device";
        return false;
    }
    if (!writeAll(fd.get(), bytes.data(), bytes.size()) || !fd.close()) {
        why = "cannot be written: " + errnoText(errno);
        return false;
    }
    return true;
#endif
}

// Does not touch the target, so calling it before commit gives the upload up. It may be called
// repeatedly, and the destructor relies on that after commit.
void UploadTarget::discard() {
    folder_.remove();
    part_.clear();
}

// ---- The state folder ------------------------------------------------------------

std::string stateFolder(const char* option, std::string& why) {
    // The first that is set wins: the option, then ZEL2_STATE_DIR, then the platform's usual
    // place. The path is only worked out here; saveBackup and writeIntent make the folders when
    // they need them.
    if (option != nullptr && *option != '\0') return option;
    if (std::string set = envUtf8("ZEL2_STATE_DIR"); !set.empty()) return set;
#if defined(_WIN32)
    if (std::string local = envUtf8("LOCALAPPDATA"); !local.empty()) return join(local, "zel2");
    why = "no state folder: neither ZEL2_STATE_DIR nor LOCALAPPDATA is set";
    return {};
#else
    // XDG wants an absolute path; a relative one is ignored.
    if (std::string xdg = envUtf8("XDG_STATE_HOME"); !xdg.empty() && xdg.front() == '/') return join(xdg, "zel2");
    std::string home = envUtf8("HOME");
    // A process started without HOME, as some services are, still finds its folder through the
    // user database. The entry's strings lie in buffer, so the path is copied into home before the
    // block ends.
    if (home.empty()) {
        struct passwd entry {};
        struct passwd* found = nullptr;
        char buffer[4096];
        if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
            found->pw_dir != nullptr)
            home = found->pw_dir;
    }
    if (!home.empty()) return join(home, ".local/state/zel2");
    why = "no state folder: neither ZEL2_STATE_DIR nor HOME is set";
    return {};
#endif
}

std::string targetKey(bool designated, uint32_t program, uint32_t high, uint32_t middle, uint32_t low,
                      const char* name) {
    // Turns a target into one folder name, the same for the same target, so that its backups
    // gather in one place. Without designated it is the program number alone: 5 gives "program-5".
    if (!designated) return "program-" + std::to_string(program);
    char head[24];
    // The low byte of each number in two hex digits: 1, 42 and 3 give "file-01-2A-03". With the
    // name "A/B." the key becomes "file-01-2A-03-A%2FB%2E".
    std::snprintf(head, sizeof head, "file-%02X-%02X-%02X", static_cast<unsigned>(high & 0xFF),
                  static_cast<unsigned>(middle & 0xFF), static_cast<unsigned>(low & 0xFF));
    std::string key = head;
    if (name == nullptr || *name == '\0') return key;
    key += '-';
    static const char digits[] = "0123456789ABCDEF";
    const std::size_t length = std::strlen(name);
    uint32_t hash = 2166136261u;
    for (std::size_t i = 0; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(name[i]);
        // Taken over the raw bytes of the whole name, so the part that is cut off below still
        // counts in the key.
        hash = (hash ^ byte) * 16777619u;
        const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
                           byte == '_' || byte == '-' || (byte == '.' && i + 1 < length);
        // A last '.' is written out too: Windows drops one at the end of a name.
        if (plain) {
            key += static_cast<char>(byte);
        } else {
            key += '%';
            key += digits[byte >> 4];
            key += digits[byte & 15];
        }
    }
    // Folder names have a limit; a long name keeps its start and a hash of the whole.
    if (key.size() > 160) key = key.substr(0, 150) + "~" + hex32(hash);
    return key;
}

std::string saveBackup(const std::string& state, uint32_t link, const std::string& key, std::span<const uint8_t> bytes,
                       uint32_t keep, std::string& why) {
    if (state.empty()) {
        why = "no state folder";
        return {};
    }
    // The key becomes a folder name, so one that could lead elsewhere or be hidden is refused.
    // targetKey makes keys that pass.
    if (key.empty() || key.front() == '.' || key.find_first_of("/\\:") != std::string::npos) {
        why = "\"" + key + "\" cannot name a target's folder";
        return {};
    }
    const std::string folder = join(linkFolder(state, "backups", link), key);
    // The bytes are written and in place before old backups are looked at, so a failed save costs
    // none of them.
    if (!makeFolders(folder, why)) return {};
    const std::string saved = writeNumbered(folder, timeName(), "", bytes, why);
    if (saved.empty()) {
        why = "no backup can be saved in " + folder + ": " + why;
        return {};
    }
    // The oldest beyond keep go; only names a backup has, and never the one just saved.
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(fsPath(folder), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = fromFs(it->path().filename());
        // The length test comes first, because the places after it are read directly. Other files
        // in the folder, and private folders whose names begin with a dot, do not match and are
        // left alone.
        if (name.size() >= 20 && name[0] >= '0' && name[0] <= '9' && name[8] == 'T' && name.find('Z') == 19)
            names.push_back(name);
    }
    // Newest first, so the indexes from kept on are the oldest. With keep 3 and five backups,
    // indexes 3 and 4 go.
    std::sort(names.begin(), names.end(), std::greater<>());
    // 0 is taken as 1, since the backup just made has to stay.
    const std::size_t kept = keep == 0 ? 1 : keep;
    const std::string savedName = nameOf(saved);
    for (std::size_t i = kept; i < names.size(); ++i) {
        // After the clock has been set back the new name can sort among the oldest, and it must
        // survive even then.
        if (names[i] == savedName) continue;
        std::error_code ignored;
        fs::remove(fsPath(join(folder, names[i])), ignored);
    }
    return saved;
}

// An empty file gives an empty vector, one that cannot be read gives nullopt. The reason is
// dropped; callers that need it use readSource.
std::optional<std::vector<uint8_t>> readWhole(const std::string& path) {
    std::vector<uint8_t> bytes;
    std::string why;
    if (!readSource(path, UINT64_MAX, bytes, why)) return std::nullopt;
    return bytes;
}

// ---- Intent records ---------------------------------------------------------------

bool writeIntent(const std::string& state, Intent& intent, std::span<const uint8_t> image, std::string& why) {
    if (state.empty()) {
        why = "no state folder";
        return false;
    }
    const std::string folder = linkFolder(state, "intents", intent.link);
    if (!makeFolders(folder, why)) return false;
    // The image first, then the record beside it: a record never names an image that is not there.
    Staged record;
    Staged picture;
    const std::string base = timeName();
    // No file gets this name through probe: it only tells the private folder where to lie and what
    // to be called.
    std::string probe = join(folder, base + kIntentSuffix);
    if (!picture.make(probe, image, 0600, Earlier{}, why)) return false;
    for (unsigned n = 0; n < 1000; ++n) {
        const std::string stem = join(folder, numbered(base, n));
        bool exists = false;
        // The image's move claims the number for both files. A taken name leads to the next number
        // with the same part, another failure ends the attempt.
        if (!picture.moveTo(stem + kImageSuffix, false, exists, why)) {
            if (exists) continue;
            return false;
        }
        intent.imagePath = stem + kImageSuffix;
        intent.path = stem + kIntentSuffix;
        const std::string text = intentText(intent);
        const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
        // The record appears under its name complete or not at all, and at that moment its image
        // is already there. This is the step that makes the intent count.
        if (record.make(intent.path, bytes, 0600, Earlier{}, why) && record.moveTo(intent.path, false, exists, why))
            return true;
        std::error_code ignored;
        // An image without its record would lie there unnoticed, so it is taken back. Clearing
        // both paths makes a later removeIntent on this object do nothing.
        fs::remove(fsPath(intent.imagePath), ignored);
        intent.imagePath.clear();
        intent.path.clear();
        why = "no intent record can be written in " + folder + ": " + why;
        return false;
    }
    why = "no free name for an intent record in " + folder;
    return false;
}

void removeIntent(const Intent& intent) {
    std::error_code ignored;
    // The reverse of writing: the record goes first. If the process ends in between, an image is
    // left that listIntents passes over, not a record whose image is gone.
    if (!intent.path.empty()) fs::remove(fsPath(intent.path), ignored);
    if (!intent.imagePath.empty()) fs::remove(fsPath(intent.imagePath), ignored);
}

std::vector<Intent> listIntents(const std::string& state, uint32_t link, bool all, std::vector<std::string>& problems) {
    std::vector<Intent> found;
    if (state.empty()) return found;
    // Link numbers are kept beside the paths so that the sort below is by number: link 2 comes
    // before link 10, which sorting by name would turn round.
    std::vector<std::pair<uint32_t, std::string>> folders;
    if (all) {
        std::error_code ec;
        const std::string root = join(state, "intents");
        for (fs::directory_iterator it(fsPath(root), ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = fromFs(it->path().filename());
            uint32_t number = 0;
            // The name is built again from the number and compared, so "link-07" is passed over
            // and does not stand in for link 7.
            if (name.rfind("link-", 0) == 0 && parseNumber(name.substr(5), number) &&
                name == "link-" + std::to_string(number))
                folders.emplace_back(number, join(root, name));
        }
        std::sort(folders.begin(), folders.end());
    } else {
        folders.emplace_back(link, linkFolder(state, "intents", link));
    }
    for (const auto& [number, folder] : folders) {
        std::vector<std::string> records;
        // A folder that does not exist sets ec, the loop does not run and nothing is reported: a
        // link without intents is the usual case.
        std::error_code ec;
        for (fs::directory_iterator it(fsPath(folder), ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = fromFs(it->path().filename());
            if (name.empty() || name.front() == '.' || !endsWith(name, kIntentSuffix)) continue;
            records.push_back(join(folder, name));
        }
        // The names begin with the time they were written, so records of an earlier millisecond
        // come first.
        std::sort(records.begin(), records.end());
        for (const std::string& path : records) {
            std::vector<uint8_t> bytes;
            std::string why;
            Intent intent;
            // A record is a few short lines, so 1 MiB is ample and keeps a stray large file from
            // being loaded. What cannot be read or parsed goes to problems, and the other records
            // are still listed.
            if (!readSource(path, 1u << 20, bytes, why)) {
                problems.push_back(path + ": " + why);
                continue;
            }
            if (!parseIntent(std::string(bytes.begin(), bytes.end()), intent, why)) {
                problems.push_back(path + ": " + why);
                continue;
            }
            // The folder and the text both name the link. If they differ the record was moved or
            // altered, and it is reported and not applied to either link.
            if (intent.link != number) {
                problems.push_back(path + ": a record of link " + std::to_string(intent.link) + " in the folder of link " +
                                   std::to_string(number));
                continue;
            }
            intent.path = path;
            // "x.intent" gives "x.image". Whether the image is there is not looked at here;
            // whoever reads it finds out.
            intent.imagePath = path.substr(0, path.size() - std::strlen(kIntentSuffix)) + kImageSuffix;
            found.push_back(std::move(intent));
        }
    }
    return found;
}

}  // namespace zel2host
