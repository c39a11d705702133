#include "common.hpp"

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "progress.hpp"

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace zel2cli {

bool readNumber(const std::string& text, int64_t& value) {
    const bool negative = !text.empty() && text[0] == '-';
    const std::string unsignedText = negative ? text.substr(1) : text;
    const bool hexadecimal =
        unsignedText.size() > 2 && unsignedText[0] == '0' && (unsignedText[1] == 'x' || unsignedText[1] == 'X');
    const std::string digits = hexadecimal ? unsignedText.substr(2) : unsignedText;
    if (digits.empty() ||
        digits.find_first_not_of(hexadecimal ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos)
        return false;
    errno = 0;
    const unsigned long long magnitude = std::strtoull(digits.c_str(), nullptr, hexadecimal ? 16 : 10);
    if (errno == ERANGE) return false;
    if (negative) {
        if (magnitude > static_cast<unsigned long long>(std::numeric_limits<int64_t>::max()) + 1) return false;
        value = magnitude == 0 ? 0 : -static_cast<int64_t>(magnitude - 1) - 1;
        return true;
    }
    if (magnitude > static_cast<unsigned long long>(std::numeric_limits<int64_t>::max())) return false;
    value = static_cast<int64_t>(magnitude);
    return true;
}

std::string shown(const std::string& text) {
    if (!text.empty() && text.find_first_of(" \t\r\n") == std::string::npos) return text;
    return "\"" + text + "\"";
}

CLI::Validator numberIn(int64_t least, int64_t most, const std::string& why) {
    const std::string range = least == most ? std::to_string(least)
                                            : std::to_string(least) + " to " + std::to_string(most);
    CLI::Validator validator(
        [least, most, why](std::string& text) -> std::string {
            int64_t value = 0;
            if (!readNumber(text, value)) return "must be a number (decimal, or hexadecimal after 0x), not " + shown(text);
            const std::string because = why.empty() ? "" : " (" + why + ")";
            if (value < least) return "must be at least " + std::to_string(least) + ", not " + text + because;
            if (value > most) return "must be at most " + std::to_string(most) + ", not " + text + because;
            text = std::to_string(value);
            return {};
        },
        range);
    return validator;
}

std::string wrap(const std::string& text, std::size_t width) {
    std::string out;
    std::size_t column = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        if (text[at] == '\n') {
            out += '\n';
            column = 0;
            ++at;
            continue;
        }
        std::size_t end = text.find_first_of(" \n", at);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(at, end - at);
        if (column > 0 && column + 1 + word.size() > width) {
            out += '\n';
            column = 0;
        } else if (column > 0) {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
        at = end < text.size() && text[end] == ' ' ? end + 1 : end;
    }
    return out;
}

void details(CLI::App* sub, const std::string& text) { sub->footer(wrap(text) + "\n"); }

CLI::Option* addProgram(CLI::App* app, uint32_t& target, const std::string& description) {
    return addNumber(app, "N", target, 0, kProgramLimit - 1, description + ", 0 to 16777215",
                     "program numbers are below 2^24; the open request's top byte names the kind of file");
}

std::string Designation::text() const {
    std::string out = std::to_string(high) + " " + std::to_string(middle) + " " + std::to_string(low);
    if (named) out += " " + name;
    return out;
}

void addDesignation(CLI::App* app, Designation& designation, std::size_t nameRoom) {
    const std::string why = "the controller uses the low 8 bits";
    addNumber(app, "HIGH", designation.high, 0, 255, "the designation's high value, 0 to 255", why)->required();
    addNumber(app, "MIDDLE", designation.middle, 0, 255, "the designation's middle value, 0 to 255", why)->required();
    addNumber(app, "LOW", designation.low, 0, 255, "the designation's low value, 0 to 255", why)->required();
    app->add_option("--name", designation.name,
                    "the file's name within the designation, at most " + std::to_string(nameRoom) +
                        " characters (default: none)")
        ->check(CLI::Validator(
            [nameRoom](std::string& text) -> std::string {
                if (text.size() > nameRoom)
                    return "the name has " + std::to_string(text.size()) + " characters; the request has room for " +
                           std::to_string(nameRoom);
                return {};
            },
            "NAME"))
        ->each([&designation](const std::string&) { designation.named = true; });
}

bool readHexBytes(const std::vector<std::string>& parts, std::vector<uint8_t>& bytes, std::string& problem) {
    std::string digits;
    for (const std::string& part : parts)
        for (char ch : part) {
            if (ch == ' ' || ch == ',' || ch == ':') continue;
            if (!std::isxdigit(static_cast<unsigned char>(ch))) {
                problem = "the data must be hexadecimal bytes, such as 0A1B or \"0a 1b\": " + part;
                return false;
            }
            digits += ch;
        }
    if (digits.size() % 2 != 0) {
        problem = "the data has an odd number of hexadecimal digits (" + std::to_string(digits.size()) + ")";
        return false;
    }
    bytes.clear();
    for (std::size_t i = 0; i < digits.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return true;
}

std::string statusText(StatusCode code) {
    // The layer's words, which name its own codes too.
    std::string text(host().Zel2HostStatusText(code, nullptr, 0), '\0');
    host().Zel2HostStatusText(code, text.data(), static_cast<uint16_t>(text.size() + 1));
    return text;
}

uint32_t get32(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
           (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

uint16_t get16(const uint8_t* bytes) {
    return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

void put32(uint8_t* bytes, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

void put16(uint8_t* bytes, uint16_t value) {
    bytes[0] = static_cast<uint8_t>(value);
    bytes[1] = static_cast<uint8_t>(value >> 8);
}

std::string hexString(const uint8_t* bytes, std::size_t count) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 15];
    }
    return out;
}

void hexDump(const Context& c, const uint8_t* bytes, std::size_t count) {
    if (c.json) return;
    for (std::size_t row = 0; row < count; row += 16) {
        std::printf("  ");
        for (std::size_t i = row; i < row + 16; ++i) {
            if (i < count) std::printf("%02X ", bytes[i]);
            else std::printf("   ");
        }
        std::printf(" |");
        for (std::size_t i = row; i < row + 16 && i < count; ++i)
            std::putchar(bytes[i] >= 0x20 && bytes[i] < 0x7F ? bytes[i] : '.');
        std::printf("|\n");
    }
}

bool onTerminal() {
#if defined(_WIN32)
    return _isatty(_fileno(stdin)) != 0 && _isatty(_fileno(stderr)) != 0;
#else
    return isatty(0) != 0 && isatty(2) != 0;
#endif
}

void say(const Context& c, const char* format, ...) {
    if (c.json) return;
    va_list arguments;
    va_start(arguments, format);
    std::vprintf(format, arguments);
    va_end(arguments);
}

void note(const Context& c, const char* format, ...) {
    if (c.json || c.quiet) return;
    std::fflush(stdout);
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
}

void finishRefused(Context& c, const std::string& what, const std::string& detail) {
    Outcome outcome(what, ZEL_ERR_ARGUMENT);
    outcome.status = "refused by the tool, nothing sent";
    outcome.detail = detail;
    finish(c, outcome);
}

std::string phaseName(StatusCode code) {
    if (code >= ZEL_ERR_TOO_MANY_SEGMENTS) return {};  // the library's own codes read unchanged
    switch (code >> 8) {
        case PHASE_HEADER_BLOCK: return "header block";
        case PHASE_OPEN_DOWNLOAD: return "download open";
        case PHASE_SEGMENT: return "download segment";
        case PHASE_CLOSE_DOWNLOAD: return "download close";
        case PHASE_OPEN_UPLOAD: return "upload open";
        case PHASE_UPLOAD_SEGMENT: return "upload segment";
        default: return {};
    }
}

namespace {
bool validUtf8(const std::string& text);

std::string hexOf(const std::string& text) {
    return hexString(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}
}  // namespace

Json withExactNames(const Json& object) {
    if (!object.is_object()) return object;
    Json out = object;
    for (const auto& [key, value] : object.items()) {
        if (value.is_string() && !validUtf8(value.get<std::string>())) out[key + "_hex"] = hexOf(value.get<std::string>());
        if (value.is_array()) {
            bool bad = false;
            Json hex = Json::array();
            for (const Json& item : value) {
                if (!item.is_string()) break;
                bad = bad || !validUtf8(item.get<std::string>());
                hex.push_back(hexOf(item.get<std::string>()));
            }
            if (bad) out[key + "_hex"] = hex;
        }
    }
    return out;
}

void finish(Context& c, const Outcome& given) {
    Outcome outcome = given;
    // A signal during a command that is not a transfer: it ran to its end.
    // A transfer says itself whether it was stopped.
    if (interrupt::requested() && !outcome.transfer) outcome.interrupted = true;
    const std::string text = outcome.status.empty() ? statusText(outcome.code) : outcome.status;
    const bool ok = outcome.code == ZEL_OK && !outcome.interrupted;
    c.exitCode = outcome.interrupted ? interrupt::exitCode() : ok ? kSuccess : kCallFailed;
    const unsigned controller = ok ? 0 : controllerStatus(outcome.code);
    const std::string meaning = c.simulator ? simulatorMeaning(controller) : "";
    if (c.json) {
        Json out;
        out["command"] = c.command.empty() ? outcome.what : c.command;
        out["args"] = withExactNames(c.args);
        out["code"] = outcome.code;
        out["status"] = text;
        if (outcome.transfer) {
            const std::string phase = phaseName(outcome.code);
            if (!phase.empty()) {
                out["phase"] = phase;
                out["step_code"] = outcome.code & 0xFF;
            } else if (!outcome.phase.empty()) {
                out["phase"] = outcome.phase;
            }
        }
        if (controller != 0) {
            out["controller_status"] = controller;
            if (!meaning.empty()) out["simulator_meaning"] = meaning;
        }
        if (outcome.interrupted) out["interrupted"] = true;
        if (!outcome.detail.empty()) out["detail"] = outcome.detail;
        if (!outcome.warnings.empty()) out["warnings"] = outcome.warnings;
        out["data"] = withExactNames(outcome.data);
        writeJson(outcome.toStandardError ? stderr : stdout, out);
        return;
    }
    std::fflush(stdout);
    const std::string detail = outcome.detail.empty() ? "" : ": " + outcome.detail;
    if (outcome.interrupted) {
        std::fprintf(stderr, "zel2: %s: interrupted: %s (code %u, 0x%04X)%s\n", outcome.what.c_str(), text.c_str(),
                     static_cast<unsigned>(outcome.code), static_cast<unsigned>(outcome.code), detail.c_str());
    } else if (ok) {
        if (!c.quiet) std::fprintf(stderr, "%s: %s%s\n", outcome.what.c_str(), text.c_str(), detail.c_str());
    } else {
        std::fprintf(stderr, "zel2: %s: %s (code %u, 0x%04X)%s\n", outcome.what.c_str(), text.c_str(),
                     static_cast<unsigned>(outcome.code), static_cast<unsigned>(outcome.code), detail.c_str());
    }
    if (controller != 0) {
        if (!meaning.empty())
            std::fprintf(stderr, "zel2: controller status %u, in the simulator: %s\n", controller, meaning.c_str());
        else
            std::fprintf(stderr, "zel2: controller status %u is the controller's: its documentation says what it means\n",
                         controller);
    }
    for (const std::string& warning : outcome.warnings) std::fprintf(stderr, "zel2: %s\n", warning.c_str());
    std::fflush(stderr);
}

void writeJson(std::FILE* stream, const Json& record) {
    std::fprintf(stream, "%s\n", record.dump(-1, ' ', false, Json::error_handler_t::replace).c_str());
    std::fflush(stream);
}

namespace {

bool validUtf8(const std::string& text) {
    try {
        (void)Json(text).dump();
        return true;
    } catch (const Json::type_error&) {
        return false;
    }
}

}  // namespace

void putText(Json& object, const std::string& name, const std::string& text) {
    object[name] = text;
    if (!validUtf8(text)) object[name + "_hex"] = hexOf(text);
}

unsigned controllerStatus(StatusCode code) {
    const std::string text = statusText(code);
    const std::string mark = "controller status ";
    const auto at = text.find(mark);
    if (at == std::string::npos) return 0;
    return static_cast<unsigned>(std::strtoul(text.c_str() + at + mark.size(), nullptr, 10));
}

std::string simulatorMeaning(unsigned code) {
    // The one table of the simulator's documented meanings (docs/tools.md):
    // its status bytes, then the simulator's and the tracer's failure codes,
    // whose high byte keeps them apart from the statuses.
    static constexpr struct {
        unsigned code;
        const char* meaning;
    } kMeanings[] = {
        {0x07, "send that segment again"},
        {0x0F, "the last upload segment"},
        {0x20, "no such program, file or block"},
        {0x21, "a name the controller does not accept, or a program number of 2^24 or above"},
        {0x22, "no sequence or listing open on this link"},
        {0x23, "the program memory cannot take it"},
        {0x24, "a segment number other than the one expected"},
        {0x25, "a request whose fields contradict its length, or a reply beyond its room"},
        {0x26, "the folder could not be written"},
        {0x27, "the machine's state forbids it"},
        {0x2F, "a request the controller does not know"},
        {0x8001, "a receive with no reply pending"},
        {0x8002, "a request longer than its send carries"},
        {0x8003, "a null record address"},
        {0x8004, "the simulator could not serve the request"},
        {0x8005, "a setting of the simulator does not read"},
        {0x8006, "the replay left its trace on this link"},
        {0x8100, "the tracer's real transport is missing or unusable"},
        {0x8101, "a setting of the tracer does not read"},
    };
    for (const auto& entry : kMeanings)
        if (entry.code == code) return entry.meaning;
    return {};
}

void finishLocal(Context& c, const std::string& what, const std::string& detail) {
    Outcome outcome(what, ZEL_ERR_LOCAL_FILE);
    outcome.detail = detail;
    finish(c, outcome);
}

}  // namespace zel2cli
