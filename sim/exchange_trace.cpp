#include "exchange_trace.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace zelsim {
namespace {

uint16_t word(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8)); }

std::string hex(const uint8_t* bytes, std::size_t count) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(2 * count);
    for (std::size_t i = 0; i < count; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0xF];
    }
    return text;
}

std::string utcNow() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() % 1000000;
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

}  // namespace

std::string requestField(const void* record, std::size_t room) {
    if (record == nullptr) return "record=null";
    const auto* bytes = static_cast<const uint8_t*>(record);
    const std::size_t length = word(bytes + 2);
    if (length > room) return "length=" + std::to_string(length);
    return "request=" + hex(bytes + 4, length);
}

std::string replyField(const void* record) {
    if (record == nullptr) return "record=null";
    const auto* bytes = static_cast<const uint8_t*>(record);
    const std::size_t capacity = word(bytes);
    const std::size_t room = capacity >= 2 ? capacity - 2 : 0;
    return "reply=" + hex(bytes + 4, std::min<std::size_t>(word(bytes + 2), room));
}

ExchangeTrace::~ExchangeTrace() {
#if defined(_WIN32)
    if (owned_) _close(descriptor_);
#else
    if (owned_) ::close(descriptor_);
#endif
}

std::unique_ptr<ExchangeTrace> ExchangeTrace::open(const std::string& target, bool withTime, std::string& problem) {
    if (target == "-") return std::unique_ptr<ExchangeTrace>(new ExchangeTrace(Sink::descriptor, 2, false, withTime));
#if defined(_WIN32)
    if (target == "debug")
        return std::unique_ptr<ExchangeTrace>(new ExchangeTrace(Sink::debugOutput, -1, false, withTime));
    const int descriptor =
        _open(target.c_str(), _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
#else
    const int descriptor = ::open(target.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
#endif
    if (descriptor < 0) {
        problem = "the trace file \"" + target + "\" cannot be opened for writing";
        return nullptr;
    }
    return std::unique_ptr<ExchangeTrace>(new ExchangeTrace(Sink::descriptor, descriptor, true, withTime));
}

std::string ExchangeTrace::head(uint32_t link, Operation operation, std::optional<uint32_t> timeout) const {
    std::string line = withTime_ ? "time=" + utcNow() + " " : std::string();
    line += "link=" + std::to_string(link) + " op=" + std::to_string(static_cast<unsigned>(operation));
    if (timeout) line += " timeout=" + std::to_string(*timeout);
    return line;
}

void ExchangeTrace::sent(uint32_t link, Operation operation, std::optional<uint32_t> timeout,
                         const std::string& request, uint16_t result) {
    const std::string line = head(link, operation, timeout) + " " + request + " result=" + std::to_string(result);
    const std::lock_guard lock(mutex_);
    busy_.erase(link);  // a new exchange
    write(line);
}

void ExchangeTrace::received(uint32_t link, Operation operation, std::optional<uint32_t> timeout,
                             const void* record, uint16_t result) {
    const std::lock_guard lock(mutex_);
    if (result == 6) {
        ++busy_[link];
        return;
    }
    uint64_t busy = 0;
    if (const auto found = busy_.find(link); found != busy_.end()) {
        busy = found->second;
        busy_.erase(found);
    }
    std::string line = head(link, operation, timeout) + " busy=" + std::to_string(busy);
    if (result == 0) line += " " + replyField(record);
    write(line + " result=" + std::to_string(result));
}

void ExchangeTrace::write(const std::string& line) {
    const std::string text = line + "\n";
#if defined(_WIN32)
    if (sink_ == Sink::debugOutput) {
        OutputDebugStringA(text.c_str());
        return;
    }
    (void)!_write(descriptor_, text.data(), static_cast<unsigned>(text.size()));
#else
    (void)!::write(descriptor_, text.data(), text.size());
#endif
}

}  // namespace zelsim
