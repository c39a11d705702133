#include "exchange_trace.hpp"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <ctime>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <fstream>

#include "bytes.hpp"

namespace zelsim {
namespace {

// A record's capacity and length words, read through the simulator's one byte reader.
Request recordHead(const uint8_t* bytes) { return Request(std::span<const uint8_t>(bytes, 4)); }

// The running program's path, for the process line.
std::string programPath() {
#if defined(_WIN32)
    char path[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    return length > 0 && length < sizeof path ? std::string(path, length) : std::string("?");
#else
    char path[4096];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path);
    return length > 0 && static_cast<std::size_t>(length) < sizeof path ? std::string(path, static_cast<std::size_t>(length))
                                                                         : std::string("?");
#endif
}

unsigned long long processId() {
#if defined(_WIN32)
    return GetCurrentProcessId();
#else
    return static_cast<unsigned long long>(::getpid());
#endif
}


const char* variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

// 100M, 2G, 500K, or bytes.
std::optional<uint64_t> sizeText(const std::string& text) {
    if (text.empty() || text.size() > 19) return std::nullopt;
    uint64_t unit = 1;
    std::string digits = text;
    switch (text.back()) {
        case 'K': case 'k': unit = 1ull << 10; break;
        case 'M': case 'm': unit = 1ull << 20; break;
        case 'G': case 'g': unit = 1ull << 30; break;
        default: break;
    }
    if (unit != 1) digits.pop_back();
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    const uint64_t value = std::stoull(digits);
    if (value == 0 || value > (1ull << 50) / unit) return std::nullopt;
    return value * unit;
}

bool exists(const std::string& path) {
#if defined(_WIN32)
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
#else
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
#endif
}

// A plain file of the set's own: no link, no folder. Anything else at one
// of the set's names was put there by someone else and is never read or
// moved on, only its name taken back.
bool plainFile(const std::string& path) {
#if defined(_WIN32)
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
#else
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
#endif
}

// Renames from over to: a name of the set moves on, and whatever was at to,
// a link included, is replaced as a name, never written through.
bool moveTo(const std::string& from, const std::string& to) {
#if defined(_WIN32)
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
#else
    return std::rename(from.c_str(), to.c_str()) == 0;
#endif
}

enum class Moved { yes, exists, failed };

// Renames from to a name that must be new: nothing at to is replaced.
Moved moveToNew(const std::string& from, const std::string& to) {
#if defined(_WIN32)
    if (MoveFileExA(from.c_str(), to.c_str(), 0)) return Moved::yes;
    const DWORD error = GetLastError();
    return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? Moved::exists : Moved::failed;
#else
#if defined(__linux__)
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return Moved::yes;
    if (errno == EEXIST) return Moved::exists;
    if (errno != EINVAL && errno != ENOSYS) return Moved::failed;
#endif
    // A file system without the no-replace rename: a hard link fails on a name that exists.
    if (::link(from.c_str(), to.c_str()) != 0) return errno == EEXIST ? Moved::exists : Moved::failed;
    ::unlink(from.c_str());
    return Moved::yes;
#endif
}

unsigned hexDigit(char c) { return c <= '9' ? unsigned(c - '0') : unsigned((c & ~0x20) - 'A' + 10); }

// Whether a trace line tells of a fault: a result other than 0 (a failure,
// or the replay's divergence), a negative reply, or a reply whose status
// byte is not 0 (a refusal); an upload's last segment is no fault.
bool faultLine(const std::string& line) {
    const std::size_t result = line.rfind(" result=");
    if (result != std::string::npos && line.compare(result + 8, std::string::npos, "0") != 0) return true;
    const std::size_t reply = line.find(" reply=");
    if (reply == std::string::npos || line.size() < reply + 13) return false;
    const auto byte = [&](std::size_t i) {
        const std::size_t at = reply + 7 + 2 * i;
        return at + 1 < line.size() ? hexDigit(line[at]) << 4 | hexDigit(line[at + 1]) : 0u;
    };
    const unsigned code = byte(0);
    if (code == 0xFD) return true;
    const unsigned status = code == 0xF5 && byte(1) == 0 ? byte(2) : byte(1);
    if (code == 0x3E && status == 0x0F) return false;
    return status != 0;
}

bool holdsFault(const std::string& path) {
    if (!plainFile(path)) return false;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("process ", 0) != 0 && !line.empty() && faultLine(line)) return true;
    }
    return false;
}

// 20261224T033000.123456Z: a time for a file name, without colons.
std::string stamp() {
    std::string text = utcText(std::chrono::system_clock::now());
    text.erase(std::remove(text.begin(), text.end(), '-'), text.end());
    text.erase(std::remove(text.begin(), text.end(), ':'), text.end());
    return text;
}

}  // namespace

std::string utcText(std::chrono::system_clock::time_point now) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() % 1000000;
    if (micros < 0) micros += 1000000;
    std::tm parts{};
#if defined(_WIN32)
    gmtime_s(&parts, &seconds);
#else
    gmtime_r(&seconds, &parts);
#endif
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, static_cast<int>(micros));
    return text;
}

std::string requestField(const void* record, std::size_t room) {
    if (record == nullptr) return "record=null";
    const auto* bytes = static_cast<const uint8_t*>(record);
    const std::size_t length = recordHead(bytes).u16(2);
    if (length > room) return "length=" + std::to_string(length);
    return "request=" + hexText(bytes + 4, length);
}

std::string replyField(const void* record) {
    if (record == nullptr) return "record=null";
    const auto* bytes = static_cast<const uint8_t*>(record);
    const Request head = recordHead(bytes);
    const std::size_t capacity = head.u16(0);
    const std::size_t room = capacity >= 2 ? capacity - 2 : 0;
    return "reply=" + hexText(bytes + 4, std::min<std::size_t>(head.u16(2), room));
}

ExchangeTrace::~ExchangeTrace() {
    // Standard error and the debug output are not owned: closing standard error here would take it
    // from the whole process.
    if (!owned_) return;
#if defined(_WIN32)
    CloseHandle(sink_);
#else
    ::close(sink_);
#endif
}

bool ExchangeTrace::bounds(Bounds& bounds, std::string& problem) {
    if (const char* max = variable("ZEL2_TRACE_MAX")) {
        const auto size = sizeText(max);
        if (!size) {
            problem = std::string("ZEL2_TRACE_MAX=\"") + max + "\" does not read: a size such as 100M, 2G or 500K";
            return false;
        }
        bounds.max = *size;
    }
    if (const char* keep = variable("ZEL2_TRACE_KEEP")) {
        const std::string text = keep;
        if (text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos || std::stoul(text) == 0) {
            problem = "ZEL2_TRACE_KEEP=\"" + text + "\" does not read: the number of files kept, 1 to 9999";
            return false;
        }
        bounds.keep = static_cast<unsigned>(std::stoul(text));
    }
    if (const char* faults = variable("ZEL2_TRACE_KEEP_FAULTS")) {
        const std::string text = faults;
        if (text != "0" && text != "1") {
            problem = "ZEL2_TRACE_KEEP_FAULTS=\"" + text + "\" does not read: 0 or 1";
            return false;
        }
        bounds.keepFaults = text == "1";
    }
    return true;
}

std::unique_ptr<ExchangeTrace> ExchangeTrace::open(const std::string& target, bool withTime, std::string& problem) {
    Bounds bounds;
    if (!ExchangeTrace::bounds(bounds, problem)) return nullptr;
    auto made = [withTime, &target, &bounds](Sink sink, Kind kind, bool owned) {
        auto trace = std::unique_ptr<ExchangeTrace>(new ExchangeTrace(sink, kind, owned, withTime));
        if (kind == Kind::file) {
            trace->path_ = target;
            trace->bounds_ = bounds;
        }
        return trace;
    };
#if defined(_WIN32)
    if (target == "-") return made(GetStdHandle(STD_ERROR_HANDLE), Kind::stream, false);
    if (target == "debug") return made(nullptr, Kind::debugOutput, false);
    // Not inherited by child processes; others may read, append and delete.
    const HANDLE file = CreateFileA(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE)
        return made(file, GetFileType(file) == FILE_TYPE_DISK ? Kind::file : Kind::stream, true);
#else
    if (target == "-") return made(2, Kind::stream, false);
    // O_APPEND puts each write at the end as one piece, whoever else appends.
    const int file = ::open(target.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
    if (file >= 0) return made(file, Kind::file, true);
#endif
    problem = "the trace file \"" + target + "\" cannot be opened for writing";
    return nullptr;
}

std::string ExchangeTrace::head(uint32_t link, Operation operation, std::optional<uint32_t> timeout,
                                const Began& began) const {
    std::string line;
    if (withTime_) {
        const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began.steady);
        line = "time=" + utcText(began.utc) + " dur=" + std::to_string(std::max<int64_t>(0, took.count())) + " ";
    }
    line += "link=" + std::to_string(link) + " op=" + std::to_string(static_cast<unsigned>(operation));
    if (timeout) line += " timeout=" + std::to_string(*timeout);
    return line;
}

void ExchangeTrace::sent(uint32_t link, Operation operation, std::optional<uint32_t> timeout,
                         const std::string& request, uint16_t result, const Began& began) {
    const std::string line = head(link, operation, timeout, began) + " " + request + " result=" + std::to_string(result);
    const std::lock_guard lock(mutex_);
    busy_.erase(link);  // a new exchange
    write(line, true);
}

void ExchangeTrace::received(uint32_t link, Operation operation, std::optional<uint32_t> timeout,
                             const void* record, uint16_t result, const Began& began) {
    const std::lock_guard lock(mutex_);
    if (result == 6) {
        Busy& busy = busy_[link];
        if (busy.count++ == 0) busy.first = began;
        return;
    }
    Busy busy{0, began};
    if (const auto found = busy_.find(link); found != busy_.end()) {
        busy = found->second;
        busy_.erase(found);
    }
    std::string line = head(link, operation, timeout, busy.first) + " busy=" + std::to_string(busy.count);
    if (result == 0) line += " " + replyField(record);
    write(line + " result=" + std::to_string(result));
}

void ExchangeTrace::write(const std::string& line, bool mayRotate) {
    std::string text;
    if (!processWritten_) {
        // Which process the lines that follow come from, and when it began to call.
        processWritten_ = true;
        text = "process pid=" + std::to_string(processId()) + " exe=" + percentEncoded(programPath()) +
               " time=" + utcText(std::chrono::system_clock::now()) + "\n";
    }
    text += line + "\n";
#if defined(_WIN32)
    if (kind_ != Kind::file) {
        DWORD written = 0;
        if (kind_ == Kind::debugOutput) OutputDebugStringA(text.c_str());
        else (void)WriteFile(sink_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        return;
    }
    // Appends of several processes take turns by a lock on a byte far
    // beyond any trace's end (locks there are allowed and keep no write
    // out); each then writes at the end of the file.
    const auto lock = [](HANDLE file) {
        OVERLAPPED turn{};
        turn.Offset = 0xFFFFFFFE;
        turn.OffsetHigh = 0x7FFFFFFF;
        return LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &turn) != 0;
    };
    const auto unlock = [](HANDLE file) {
        OVERLAPPED turn{};
        turn.Offset = 0xFFFFFFFE;
        turn.OffsetHigh = 0x7FFFFFFF;
        UnlockFileEx(file, 0, 1, 0, &turn);
    };
    bool locked = lock(sink_);
    if (bounds_.max != 0) {
        reopenIfRotated();  // relocks what it opens
        LARGE_INTEGER size{};
        if (mayRotate && GetFileSizeEx(sink_, &size) && size.QuadPart > 0 &&
            static_cast<uint64_t>(size.QuadPart) + text.size() > bounds_.max)
            rotate();
        locked = true;
    }
    append(text);
    if (locked) unlock(sink_);
#else
    if (kind_ != Kind::file || bounds_.max == 0) {
        append(text);
        return;
    }
    (void)::flock(sink_, LOCK_EX);
    reopenIfRotated();
    struct stat st {};
    if (mayRotate && ::fstat(sink_, &st) == 0 && st.st_size > 0 &&
        static_cast<uint64_t>(st.st_size) + text.size() > bounds_.max)
        rotate();
    append(text);
    (void)::flock(sink_, LOCK_UN);
#endif
}

void ExchangeTrace::append(const std::string& text) {
#if defined(_WIN32)
    DWORD written = 0;
    OVERLAPPED end{};
    end.Offset = 0xFFFFFFFF;  // both halves all ones: the end of the file
    end.OffsetHigh = 0xFFFFFFFF;
    (void)WriteFile(sink_, text.data(), static_cast<DWORD>(text.size()), &written, &end);
#else
    (void)!::write(sink_, text.data(), text.size());
#endif
}

namespace {

// FILE as a rotation leaves it: made exclusively when it is not there, and
// an existing one (another writer's new FILE) opened only when it is no link.
#if defined(_WIN32)
HANDLE openAppend(const std::string& path) {
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, share, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) return file;
    file = CreateFileA(path.c_str(), GENERIC_WRITE, share, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    BY_HANDLE_FILE_INFORMATION info{};
    if (file != INVALID_HANDLE_VALUE &&
        (!GetFileInformationByHandle(file, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)) {
        CloseHandle(file);
        return INVALID_HANDLE_VALUE;
    }
    return file;
}

bool sameFile(HANDLE file, const std::string& path) {
    const HANDLE other = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (other == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION a{}, b{};
    const bool same = GetFileInformationByHandle(file, &a) && GetFileInformationByHandle(other, &b) &&
                      a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
                      a.nFileIndexLow == b.nFileIndexLow;
    CloseHandle(other);
    return same;
}

void lockTurn(HANDLE file) {
    OVERLAPPED turn{};
    turn.Offset = 0xFFFFFFFE;
    turn.OffsetHigh = 0x7FFFFFFF;
    (void)LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &turn);
}
#else
int openAppend(const std::string& path) {
    const int file = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0644);
    if (file >= 0 || errno != EEXIST) return file;
    return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
}

bool sameFile(int file, const std::string& path) {
    struct stat a {}, b {};
    return ::fstat(file, &a) == 0 && ::stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

void lockTurn(int file) { (void)::flock(file, LOCK_EX); }
#endif

}  // namespace

// FILE as it is now: another writer may have rotated the file this one
// holds. Held under the lock of the file it ends with.
void ExchangeTrace::reopenIfRotated() {
    for (int tries = 0; tries < 8 && !sameFile(sink_, path_); ++tries) {
        const Sink fresh = openAppend(path_);
#if defined(_WIN32)
        if (fresh == INVALID_HANDLE_VALUE) return;
        CloseHandle(sink_);
#else
        if (fresh < 0) return;
        ::close(sink_);
#endif
        sink_ = fresh;
        lockTurn(sink_);
    }
}

// FILE.(keep-1) goes (or becomes FILE.fault-<time>, a name that must be
// new: FILE.fault-<time>-001 ... when it is taken), each FILE.N becomes
// FILE.N+1, FILE becomes FILE.1, and a new FILE is made and locked. A link
// or a folder at one of the set's names is not the set's: it is never read,
// moved into the set or written through; a link is removed as a name.
void ExchangeTrace::rotate() {
    const auto name = [this](unsigned i) { return i == 0 ? path_ : path_ + "." + std::to_string(i); };
    const std::string oldest = name(bounds_.keep - 1);
    bool kept = false;
    if (exists(oldest) && bounds_.keepFaults && holdsFault(oldest)) {
        const std::string fault = path_ + ".fault-" + stamp();
        for (unsigned n = 0; n < 1000 && !kept; ++n) {
            char suffix[16] = "";
            if (n > 0) std::snprintf(suffix, sizeof suffix, "-%03u", n);
            const Moved moved = moveToNew(oldest, fault + suffix);
            kept = moved == Moved::yes;
            if (moved == Moved::failed) break;
        }
    }
    if (!kept && exists(oldest)) (void)std::remove(oldest.c_str());
    for (unsigned i = bounds_.keep - 1; i-- > 0;) {
        if (!exists(name(i))) continue;
        if (i > 0 && !plainFile(name(i))) (void)std::remove(name(i).c_str());
        else (void)moveTo(name(i), name(i + 1));
    }
    const Sink fresh = openAppend(path_);
#if defined(_WIN32)
    if (fresh == INVALID_HANDLE_VALUE) return;
    CloseHandle(sink_);
#else
    if (fresh < 0) return;
    ::close(sink_);  // lets the writers waiting for the old file see the new one
#endif
    sink_ = fresh;
    lockTurn(sink_);
}

}  // namespace zelsim
