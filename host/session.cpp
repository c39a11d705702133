#include "session.hpp"

#include <algorithm>
#include <cstring>

namespace zel2host {

namespace {

thread_local bool tInCallback = false;

class CallbackScope {
public:
    CallbackScope() : was_(tInCallback) { tInCallback = true; }
    ~CallbackScope() { tInCallback = was_; }
    CallbackScope(const CallbackScope&) = delete;
    CallbackScope& operator=(const CallbackScope&) = delete;

private:
    bool was_;
};

uint32_t clamp32(uint64_t value) { return value > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(value); }

// A line as the outcome shows it: printable ASCII kept, everything else escaped.
std::string shown(std::span<const uint8_t> line) {
    constexpr std::size_t kMost = 160;
    std::string text = "\"";
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (text.size() > kMost) {
            text += "...";
            break;
        }
        const uint8_t byte = line[i];
        if (byte == '"' || byte == '\\') {
            text += '\\';
            text += static_cast<char>(byte);
        } else if (byte >= 0x20 && byte < 0x7F) {
            text += static_cast<char>(byte);
        } else if (byte == '\r') {
            text += "\\r";
        } else if (byte == '\n') {
            text += "\\n";
        } else {
            static constexpr char kDigits[] = "0123456789ABCDEF";
            text += "\\x";
            text += kDigits[byte >> 4];
            text += kDigits[byte & 15];
        }
    }
    return text + "\"";
}

// Quoted for the system's shell: on Windows in double quotes (which a path
// cannot hold); elsewhere in single quotes, a quote inside ending the quoting,
// escaped, and starting it again.
std::string shellQuoted(const std::string& text) {
#if defined(_WIN32)
    return "\"" + text + "\"";
#else
    std::string quoted = "'";
    for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
#endif
}

}  // namespace

std::string Target::describe() const {
    if (!designated) return "program " + std::to_string(program);
    std::string text =
        "file " + std::to_string(high & 0xFF) + " " + std::to_string(middle & 0xFF) + " " + std::to_string(low & 0xFF);
    if (hasName) text += " " + name;
    return text;
}

std::string Target::restoreCommand(uint32_t link, const std::string& backup) const {
    std::string command = "zel2";
    if (link != 0) command += " --link " + std::to_string(link);
    if (!designated) {
        command += " sequence download " + std::to_string(program);
    } else {
        command += " sequence download-gen " + std::to_string(high & 0xFF) + " " + std::to_string(middle & 0xFF) + " " +
                   std::to_string(low & 0xFF);
        if (hasName) command += " --name " + shellQuoted(name);
    }
    return command + " " + shellQuoted(backup);
}

bool inCallback() { return tInCallback; }

Session::Session(const Zel2HostOptions* given) {
    Zel2HostOptionsInit(&options);
    if (given != nullptr && given->size >= sizeof(uint32_t)) {
        const std::size_t take = std::min<std::size_t>(given->size, sizeof options);
        std::memcpy(reinterpret_cast<uint8_t*>(&options) + sizeof(uint32_t),
                    reinterpret_cast<const uint8_t*>(given) + sizeof(uint32_t), take - sizeof(uint32_t));
        options.size = sizeof options;
    }
    if (options.absentStatus == 0) options.absentStatus = 0x20;
    if (options.keepBackups == 0) options.keepBackups = 10;
    outcome.size = sizeof outcome;
}

void Session::log(const std::string& line) {
    if (options.log == nullptr) return;
    const CallbackScope scope;
    options.log(options.user, line.c_str());
}

void Session::progress(uint32_t stage, uint64_t bytes, uint64_t totalBytes, uint64_t segments, uint64_t totalSegments,
                       uint32_t resends, uint32_t program) {
    outcome.stage = stage;
    if (options.progress == nullptr) return;
    Zel2HostProgress report{};
    report.size = sizeof report;
    report.stage = stage;
    report.bytes = clamp32(bytes);
    report.totalBytes = clamp32(totalBytes);
    report.segments = clamp32(segments);
    report.totalSegments = clamp32(totalSegments);
    report.resends = resends;
    report.program = program;
    last_ = report;
    const CallbackScope scope;
    options.progress(options.user, &report);
}

void Session::deliver(StatusCode result, Zel2HostOutcome* target) {
    outcome.result = result;
    setText(outcome.holdsToken, Zel2HostHoldsToken(outcome.holds));
    if (target == nullptr || target->size <= sizeof(uint32_t)) return;
    const std::size_t take = std::min<std::size_t>(target->size, sizeof outcome);
    std::memcpy(reinterpret_cast<uint8_t*>(target) + sizeof(uint32_t),
                reinterpret_cast<const uint8_t*>(&outcome) + sizeof(uint32_t), take - sizeof(uint32_t));
}

void setText(char* field, std::size_t room, const std::string& text) {
    if (room == 0) return;
    std::size_t length = std::min(text.size(), room - 1);
    // Never cut inside a UTF-8 sequence: back up to a byte that starts a character.
    if (length < text.size())
        while (length > 0 && (static_cast<uint8_t>(text[length]) & 0xC0) == 0x80) --length;
    for (std::size_t i = 0; i < length; ++i) field[i] = text[i] == '\n' || text[i] == '\r' ? ' ' : text[i];
    std::memset(field + length, 0, room - length);
}

StatusCode marked(StatusCode code, uint8_t phase) {
    if (code >= ZEL_ERR_TOO_MANY_SEGMENTS) return code;
    return static_cast<StatusCode>(code | phase << 8);
}

uint32_t stepPhase(StatusCode code, std::initializer_list<uint8_t> candidates) {
    if (const uint32_t own = phaseOf(code); own != 0) return own;
    if (code < 0x8000 || code >= ZEL_ERR_TOO_MANY_SEGMENTS) return 0;
    const uint32_t high = code >> 8;
    uint32_t found = 0;
    for (const uint8_t phase : candidates) {
        if ((high & phase) != phase) continue;
        if (found != 0) return 0;
        found = phase;
    }
    return found;
}

uint32_t phaseOf(StatusCode code) {
    const uint32_t high = code >> 8;
    switch (high) {
        case PHASE_HEADER_BLOCK:
        case PHASE_OPEN_DOWNLOAD:
        case PHASE_SEGMENT:
        case PHASE_CLOSE_DOWNLOAD:
        case PHASE_OPEN_UPLOAD:
        case PHASE_UPLOAD_SEGMENT:
            return high;
        default:
            return 0;
    }
}

std::string statusText(StatusCode code) {
    char text[256];
    const uint16_t length = Zel2HostStatusText(code, text, sizeof text);
    return std::string(text, std::min<std::size_t>(length, sizeof text - 1));
}

std::string firstDifference(std::span<const uint8_t> expected, std::span<const uint8_t> found) {
    const std::size_t common = static_cast<std::size_t>(
        std::mismatch(expected.begin(), expected.end(), found.begin(), found.end()).first - expected.begin());
    if (common == expected.size() && common == found.size()) return {};
    // The line that holds the first differing byte, on both sides.
    std::size_t start = common;
    while (start > 0 && expected[start - 1] != '\n') --start;
    std::size_t line = 1;
    for (std::size_t i = 0; i < start; ++i) line += expected[i] == '\n';
    auto lineOf = [start](std::span<const uint8_t> bytes) -> std::string {
        if (start >= bytes.size()) return "(the end)";
        std::size_t end = start;
        while (end < bytes.size() && bytes[end] != '\n') ++end;
        if (end < bytes.size()) ++end;  // the line feed shows too
        return shown(bytes.subspan(start, end - start));
    };
    return "line " + std::to_string(line) + ": expected " + lineOf(expected) + ", read back " + lineOf(found);
}

}  // namespace zel2host
