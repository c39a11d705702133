#include "exchange_trace.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include "bytes.hpp"

namespace zelsim {
namespace {

uint16_t word(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8)); }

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

std::string percentEncoded(const std::string& text) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7F || byte == '%') {
            out += '%';
            out += digits[byte >> 4];
            out += digits[byte & 15];
        } else {
            out += c;
        }
    }
    return out;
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
    const std::size_t length = word(bytes + 2);
    if (length > room) return "length=" + std::to_string(length);
    return "request=" + hexText(bytes + 4, length);
}

std::string replyField(const void* record) {
    if (record == nullptr) return "record=null";
    const auto* bytes = static_cast<const uint8_t*>(record);
    const std::size_t capacity = word(bytes);
    const std::size_t room = capacity >= 2 ? capacity - 2 : 0;
    return "reply=" + hexText(bytes + 4, std::min<std::size_t>(word(bytes + 2), room));
}

ExchangeTrace::~ExchangeTrace() {
    if (!owned_) return;
#if defined(_WIN32)
    CloseHandle(sink_);
#else
    ::close(sink_);
#endif
}

std::unique_ptr<ExchangeTrace> ExchangeTrace::open(const std::string& target, bool withTime, std::string& problem) {
    auto made = [withTime](Sink sink, Kind kind, bool owned) {
        return std::unique_ptr<ExchangeTrace>(new ExchangeTrace(sink, kind, owned, withTime));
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
    write(line);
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

void ExchangeTrace::write(const std::string& line) {
    std::string text;
    if (!processWritten_) {
        // Which process the lines that follow come from, and when it began to call.
        processWritten_ = true;
        text = "process pid=" + std::to_string(processId()) + " exe=" + percentEncoded(programPath()) +
               " time=" + utcText(std::chrono::system_clock::now()) + "\n";
    }
    text += line + "\n";
#if defined(_WIN32)
    const auto size = static_cast<DWORD>(text.size());
    DWORD written = 0;
    switch (kind_) {
        case Kind::debugOutput: OutputDebugStringA(text.c_str()); break;
        case Kind::stream: (void)WriteFile(sink_, text.data(), size, &written, nullptr); break;
        case Kind::file: {
            // Appends of several processes take turns by a lock on a byte far
            // beyond any trace's end (locks there are allowed and keep no
            // write out); each then writes at the end of the file.
            OVERLAPPED turn{};
            turn.Offset = 0xFFFFFFFE;
            turn.OffsetHigh = 0x7FFFFFFF;
            const bool locked = LockFileEx(sink_, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &turn) != 0;
            OVERLAPPED end{};
            end.Offset = 0xFFFFFFFF;  // both halves all ones: the end of the file
            end.OffsetHigh = 0xFFFFFFFF;
            (void)WriteFile(sink_, text.data(), size, &written, &end);
            if (locked) UnlockFileEx(sink_, 0, 1, 0, &turn);
            break;
        }
    }
#else
    (void)!::write(sink_, text.data(), text.size());
#endif
}

}  // namespace zelsim
