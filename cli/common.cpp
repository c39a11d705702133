/*
 * Parses numbers and bytes from the command line, and turns a finished call into messages, a JSON
 * record and an exit code. Numbers checked by numberIn go on as plain decimal, while the text as
 * entered is remembered so that later messages can repeat it through typed. Results end in finish,
 * directly or through finishRefused and finishLocal: it settles the code, lets failureOf explain a
 * failure, and writes either one JSON line or lines of text. The typed texts and the first error
 * on standard output are state shared by the whole process.
 */
#include "common.hpp"

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>

#include "../host/status_words.hpp"
#include "../sim/bytes.hpp"
#include "../sim/meanings.hpp"
#include "../sim/transport.hpp"
#include "progress.hpp"

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace zel2cli {

// Accepts an optional minus, then decimal digits or 0x and hexadecimal digits; a plus sign, a
// blank or trailing text is refused. value is left alone when the result is false.
bool readNumber(const std::string& text, int64_t& value) {
    const bool negative = !text.empty() && text[0] == '-';
    const std::string unsignedText = negative ? text.substr(1) : text;
    // At least one character must follow the prefix: 0x by itself is taken as decimal and then
    // refused for its x.
    const bool hexadecimal =
        unsignedText.size() > 2 && unsignedText[0] == '0' && (unsignedText[1] == 'x' || unsignedText[1] == 'X');
    const std::string digits = hexadecimal ? unsignedText.substr(2) : unsignedText;
    // strtoull would skip blanks, accept a sign and stop at the first odd character, so the digits
    // are checked before it runs.
    if (digits.empty() ||
        digits.find_first_not_of(hexadecimal ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos)
        return false;
    // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE would
    // refuse a good number.
    errno = 0;
    const unsigned long long magnitude = std::strtoull(digits.c_str(), nullptr, hexadecimal ? 16 : 10);
    if (errno == ERANGE) return false;
    if (negative) {
        // The negative side reaches one further than the positive: a magnitude of 2^63 is allowed
        // here and refused below.
        if (magnitude > static_cast<unsigned long long>(std::numeric_limits<int64_t>::max()) + 1) return false;
        // Negating 2^63 directly would overflow int64_t. Taking 1 off first avoids it: 5 gives -4
        // - 1 = -5, and 2^63 gives the smallest int64_t. Zero is separate because 0 - 1 would
        // wrap.
        value = magnitude == 0 ? 0 : -static_cast<int64_t>(magnitude - 1) - 1;
        return true;
    }
    if (magnitude > static_cast<unsigned long long>(std::numeric_limits<int64_t>::max())) return false;
    value = static_cast<int64_t>(magnitude);
    return true;
}

namespace {

// The length of the UTF-8 sequence at text[at], or 0 when it is none or
// encodes a C1 control character, which some terminals act on.
std::size_t sequenceAt(const std::string& text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned lead = byte(at);
    const std::size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 && lead < 0xE0 ? 2 : 0;
    // A sequence that would run past the end is refused before the bytes behind its lead are read.
    if (length == 0 || at + length > text.size()) return 0;
    for (std::size_t i = 1; i < length; ++i)
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
    if (lead == 0xC2 && byte(at + 1) < 0xA0) return 0;                      // U+0080 to U+009F
    if (lead == 0xE0 && byte(at + 1) < 0xA0) return 0;                      // overlong
    if (lead == 0xED && byte(at + 1) >= 0xA0) return 0;                     // surrogates
    if (lead == 0xF0 && byte(at + 1) < 0x90) return 0;                      // overlong
    if (lead == 0xF4 && byte(at + 1) >= 0x90) return 0;                     // beyond U+10FFFF
    return length;
}

// text with every byte a terminal could act on written as an escape; plain
// tells whether nothing needed one.
std::string escaped(const std::string& text, bool quotes, bool& plain) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    plain = true;
    // at moves by a whole sequence or by one byte. A byte of 0x80 or above that starts no accepted
    // sequence is escaped by itself and the scan resumes right after it, so one bad byte does not
    // hide the text that follows.
    for (std::size_t at = 0; at < text.size();) {
        const auto ch = static_cast<unsigned char>(text[at]);
        if (ch >= 0x80) {
            if (const std::size_t length = sequenceAt(text, at); length != 0) {
                out.append(text, at, length);
                at += length;
                continue;
            }
        }
        ++at;
        if (ch >= 0x20 && ch < 0x7F) {
            if (quotes && ch == '"') out += '\\';
            out += static_cast<char>(ch);
            continue;
        }
        plain = false;
        if (ch == '\n') out += "\\n";
        else if (ch == '\r') out += "\\r";
        else if (ch == '\t') out += "\\t";
        else {
            out += "\\x";
            out += kDigits[ch >> 4];
            out += kDigits[ch & 15];
        }
    }
    return out;
}

// The text of each number option as typed, by where its value is kept.
std::map<const void*, std::string>& typedTexts() {
    // A local static exists from the first call on, whatever the order in which other static
    // objects are set up. The key is an address, so a target must stay in place while its text is
    // wanted.
    static std::map<const void*, std::string> texts;
    return texts;
}

}  // namespace

// Shows text as one word of a command line: a plain word stays as it is, N20 G1 gains quotes
// because of its blank, an empty text becomes a pair of quotes, and control characters appear as
// escapes within quotes.
std::string shown(const std::string& text) {
    bool plain = true;
    const std::string body = escaped(text, true, plain);
    if (plain && !text.empty() && text.find(' ') == std::string::npos) return text;
    return "\"" + body + "\"";
}

// For whole messages, which have blanks and quotes of their own: escapes are made, but no quotes
// are added.
std::string printable(const std::string& text) {
    bool plain = true;
    return escaped(text, false, plain);
}

// A number entered as 0x50 is repeated as 0x50. One that no option has recorded, such as a
// default, comes out in decimal.
std::string typed(const void* target, uint64_t value) {
    const auto found = typedTexts().find(target);
    return found != typedTexts().end() ? found->second : std::to_string(value);
}

// Checks the range and rewrites the text for the conversion that follows: 0x10 goes on as 16.
// target, unless null, is the address under which typed later finds what was entered.
CLI::Validator numberIn(int64_t least, int64_t most, const std::string& why, const void* target) {
    const std::string range = least == most ? std::to_string(least)
                                            : std::to_string(least) + " to " + std::to_string(most);
    CLI::Validator validator(
        [least, most, why, target](std::string& text) -> std::string {
            int64_t value = 0;
            if (!readNumber(text, value)) return "must be a number (decimal, or hexadecimal after 0x), not " + shown(text);
            const std::string because = why.empty() ? "" : " (" + why + ")";
            if (value < least) return "must be at least " + std::to_string(least) + ", not " + text + because;
            if (value > most) return "must be at most " + std::to_string(most) + ", not " + text + because;
            // Must come before text is overwritten, and after the range checks, so that a refused
            // number leaves no entry.
            if (target != nullptr) typedTexts()[target] = text;
            text = std::to_string(value);
            return {};
        },
        range);
    return validator;
}

// Fills lines word by word, counting bytes, and keeps the newlines already in the text. A word
// longer than width is not split but gets a line to itself. Blanks at the start of a line are
// dropped.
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
        // The 1 is the blank before the word. With width 10, hello and world need 5 + 1 + 5 = 11
        // and so take two lines. Testing column first keeps an overlong word from leaving an empty
        // line before it.
        if (column > 0 && column + 1 + word.size() > width) {
            out += '\n';
            column = 0;
        } else if (column > 0) {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
        // Passes over one blank but stops at a newline, which the top of the loop has to see in
        // order to copy it.
        at = end < text.size() && text[end] == ' ' ? end + 1 : end;
    }
    return out;
}

// Kept as written: the help's formatter wraps it (main.cpp), the man page takes its paragraphs.
void details(CLI::App* sub, const std::string& text) { sub->footer(text); }

CLI::Option* addProgram(CLI::App* app, uint32_t& target, const std::string& description) {
    return addNumber(app, "N", target, 0, kProgramLimit - 1, description + ", 0 to 16777215",
                     "program numbers are below 2^24; the open request's top byte names the kind of file");
}

// The flag decides, not a test for an empty name: --name given with an empty text shows as a pair
// of quotes.
std::string Designation::text() const {
    std::string out = typed(high) + " " + typed(middle) + " " + typed(low);
    if (named) out += " " + shown(name);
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

// Joins the parts before pairing digits, so 0A1B, 0a 1b and 0 A1 B are the same data and a byte
// may be split between arguments. Having no digits counts as success with no bytes, so a caller
// that needs data must check for that. On failure problem is set and bytes keeps its old content.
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
    // The layer's words for its own codes, else the library's one table,
    // both compiled in: no library need be loaded to explain a code.
    if (const char* words = zel2host::layerCodeText(code)) return words;
    // Two calls: the first, without a buffer, gives the length, and the second fills the string.
    // The size passed is one more than the length, for the closing zero that the string's own
    // terminator has room for.
    std::string text(ZelStatusText(code, nullptr, 0), '\0');
    ZelStatusText(code, text.data(), static_cast<uint16_t>(text.size() + 1));
    return text;
}


// Least significant byte first, whatever the machine's own order: 0x12345678 is stored as 78 56 34
// 12.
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
        // Runs to 16 even in a short last row, where blanks stand in for the missing bytes and
        // keep the text column aligned: 20 bytes leave 12 gaps in the second row.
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

// Standard output is not asked, so a command whose output goes to a file or pipe can still count
// as being on a terminal.
bool onTerminal() {
#if defined(_WIN32)
    return _isatty(_fileno(stdin)) != 0 && _isatty(_fileno(stderr)) != 0;
#else
    return isatty(0) != 0 && isatty(2) != 0;
#endif
}

namespace {
int outputError = 0;  // errno of the first write to standard output that failed
}  // namespace

// Silent with JSON, so that plain text does not mix with the record. Unlike note, it still prints
// when quiet is set.
void say(const Context& c, const char* format, ...) {
    if (c.json) return;
    va_list arguments;
    va_start(arguments, format);
    std::vprintf(format, arguments);
    va_end(arguments);
}

void note(const Context& c, const char* format, ...) {
    if (c.json || c.quiet) return;
    // Standard output may be buffered; without the flush, the note could overtake earlier lines
    // where both streams share a terminal.
    flushStandardOutput();
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
}

// Sends a refusal down the same path as a failed call, so it too yields an exit code and, if asked
// for, a JSON record.
void finishRefused(Context& c, const std::string& what, const std::string& detail) {
    Outcome outcome(what, ZEL_ERR_ARGUMENT);
    outcome.status = "refused by the tool, nothing sent";
    outcome.detail = detail;
    finish(c, outcome);
}

std::string phaseName(StatusCode code) {
    if (code >= ZEL_ERR_TOO_MANY_SEGMENTS) return {};  // the library's own codes read unchanged
    // The high byte of a step's code names the phase; the low byte is what finish reports as
    // step_code.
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

// Adds a member with the suffix _hex beside a string that is not valid UTF-8, because writeJson
// replaces the bad bytes and the exact text would be lost. The additions go to a copy, so the
// object being walked does not change. Nested objects are not searched.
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
            // One bad string brings the hexadecimal of the whole list of strings, so that
            // positions in the two arrays match.
            if (bad) out[key + "_hex"] = hex;
        }
    }
    return out;
}

Json recordHead(const Context& c, const std::string& command, const Json& code, const std::string& status) {
    Json out;
    out["command"] = command;
    out["args"] = withExactNames(c.args);
    out["code"] = code;
    out["status"] = status;
    return out;
}

namespace {

// readingsOf tries the phases in this order, which is therefore their order in the messages.
constexpr unsigned kPhases[] = {PHASE_HEADER_BLOCK, PHASE_OPEN_DOWNLOAD, PHASE_SEGMENT, PHASE_CLOSE_DOWNLOAD,
                                PHASE_OPEN_UPLOAD, PHASE_UPLOAD_SEGMENT};

bool downloadPhase(unsigned phase) {
    return phase == PHASE_OPEN_DOWNLOAD || phase == PHASE_SEGMENT || phase == PHASE_CLOSE_DOWNLOAD;
}

std::string hex16(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", value & 0xFFFFu);
    return text;
}

// What went wrong, in the user's terms, and the fields the JSON record adds for it.
struct Failure {
    std::string words;
    Json fields = Json::object();
};

// Three cases, tested in order: a transport failure, a negative reply from the controller, and
// otherwise the status text unchanged. Only the first adds members to the record.
Failure failureOf(const Context& c, const Outcome& outcome, const std::string& text) {
    Failure failure;
    failure.words = text;
    // The transport's failure: the result itself, or the failed step's code
    // behind the layer's verdict on the transfer, which then follows it.
    const StatusCode failing = transportFailure(outcome.code)                               ? outcome.code
                               : outcome.transfer && transportFailure(outcome.stepCode) ? outcome.stepCode
                                                                                        : StatusCode{0};
    if (failing != 0) {
        std::vector<Reading> readings;
        // The phase of the step the layer drove, when it can tell; else every
        // phase of the transfer's direction that fits the number.
        if (outcome.stepPhase != 0 && ((outcome.stepPhase << 8) & ~unsigned{failing}) == 0)
            readings.push_back({outcome.stepPhase, failing & ~(outcome.stepPhase << 8)});
        else if (outcome.transfer)
            readings = readingsOf(failing, outcome.direction, false);
        // With no phase that fits, the whole number stands as one reading of phase 0, so the list
        // is not empty further down.
        if (readings.empty()) readings.push_back({0, failing});
        bool diverged = false;
        // During a replay, readings whose number means divergence displace the others. If there
        // are none, the full list stays and the failure is reported as one of the link.
        if (replaying(c)) {
            std::vector<Reading> left;
            for (const Reading& reading : readings)
                if (divergence(reading.transport)) left.push_back(reading);
            if (!left.empty()) {
                readings = left;
                diverged = true;
            }
        }
        const std::string phases = phasesText(readings);
        // When the failing code is the step's and not the result itself, the result's own words
        // follow after a semicolon, so the verdict on the transfer is not lost.
        failure.words = (phases.empty() ? "" : phases + ": ") +
                        (diverged ? "the replay diverged" : "the link failed") + " (transport failure " +
                        transportCodesText(readings) + ")" + (failing != outcome.code ? "; " + text : "");
        // One reading gives single members, several give an array, so a reader of the record must
        // be ready for both forms.
        if (readings.size() == 1) {
            if (readings[0].phase != 0) failure.fields["phase"] = phaseName(static_cast<StatusCode>(readings[0].phase << 8));
            failure.fields["transport_code"] = readings[0].transport;
        } else {
            Json list = Json::array();
            for (const Reading& reading : readings)
                list.push_back({{"phase", phaseName(static_cast<StatusCode>(reading.phase << 8))},
                                {"transport_code", reading.transport}});
            failure.fields["readings"] = list;
        }
        if (diverged) failure.fields["replay_diverged"] = true;
    } else if (outcome.code == ZEL_ERR_NEGATIVE) {
        failure.words = "the controller refused " + (outcome.refused.empty() ? std::string("the request") : outcome.refused) +
                        " (negative reply" +
                        (outcome.reason != 0 ? ", its reason: controller status " + std::to_string(outcome.reason)
                                             : std::string()) +
                        ")";
    }
    return failure;
}

}  // namespace

// Decides by exclusion: a number above 0x7FFF that is neither one of the layer's codes nor one of
// the library codes listed here. A new library code in that range must be added, or it would be
// reported as a failure of the link.
bool transportFailure(StatusCode code) {
    return code > 0x7FFF && zel2host::layerCodeText(code) == nullptr && code != ZEL_ERR_TOO_MANY_SEGMENTS &&
           code != ZEL_ERR_REPLY && code != ZEL_ERR_NO_TRANSFER && code != ZEL_ERR_ARGUMENT && code != ZEL_ERR_LOCAL_FILE;
}

// Works out which phases a transport failure can belong to. A phase fits if the bits of its mark
// are all set in the code, and clearing them gives the transport's number: a mark of 0x0400 would
// fit 0x8405 and leave 0x8005, but would not fit 0x8305. Several phases may fit one code, hence
// the list. With unmarked, the code as it stands comes first, as phase 0.
std::vector<Reading> readingsOf(StatusCode code, Direction direction, bool unmarked) {
    std::vector<Reading> readings;
    if (!transportFailure(code)) return readings;
    if (unmarked) readings.push_back({0, code});
    for (const unsigned phase : kPhases) {
        if (direction == Direction::Download && !downloadPhase(phase)) continue;
        if (direction == Direction::Upload && downloadPhase(phase)) continue;
        const unsigned mark = phase << 8;
        if ((mark & ~unsigned{code}) == 0) readings.push_back({phase, code & ~mark});
    }
    return readings;
}

// Compares the first word of a name with that of the name before it, so upload open and upload
// segment become "upload open or segment". Readings of phase 0 are passed over, and the result may
// be empty.
std::string phasesText(const std::vector<Reading>& readings) {
    std::string out;
    std::string lastHead;
    for (const Reading& reading : readings) {
        if (reading.phase == 0) continue;
        const std::string name = phaseName(static_cast<StatusCode>(reading.phase << 8));
        const std::size_t space = name.find(' ');
        const std::string head = space == std::string::npos ? name : name.substr(0, space);
        // "download open or segment": a word the names share is said once.
        if (out.empty()) out = name;
        else out += " or " + (head == lastHead && space != std::string::npos ? name.substr(space + 1) : name);
        lastHead = head;
    }
    return out;
}

std::string transportCodesText(const std::vector<Reading>& readings) {
    std::string out;
    for (const Reading& reading : readings) out += (out.empty() ? "" : " or ") + hex16(reading.transport);
    return out;
}

// An empty variable counts as unset, and without the simulator it has no effect.
bool replaying(const Context& c) {
    const char* replay = std::getenv("ZEL2_SIM_REPLAY");
    return c.simulator && replay != nullptr && *replay != '\0';
}

bool divergence(unsigned transport) { return transport == zelsim::kDiverged; }

// errno is cleared so that an old value is not taken for the cause. ferror also finds a write that
// failed earlier, whose errno may be gone; EIO then stands in. The first error found is kept.
void flushStandardOutput() {
    errno = 0;
    if ((std::fflush(stdout) != 0 || std::ferror(stdout)) && outputError == 0) outputError = errno != 0 ? errno : EIO;
}

// Flushes first, since a full disk or a closed pipe may show up only when buffered data are
// written. An empty result means no problem. The first letter is made small because finish puts
// these words after a colon.
std::string standardOutputProblem() {
    flushStandardOutput();
    if (outputError == 0) return {};
    if (outputError == EPIPE) return "closed";
    std::string why = std::strerror(outputError);
    if (!why.empty()) why[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(why[0])));
    return why;
}

// Interruption and output errors are settled first, because the text, the exit code and the
// failure's words are derived from them. The changes are made in a copy, so the caller's outcome
// stays as given.
void finish(Context& c, const Outcome& given) {
    Outcome outcome = given;
    // A signal during a command that is not a transfer: it ran to its end.
    // A transfer says itself whether it was stopped.
    if (interrupt::requested() && !outcome.transfer) outcome.interrupted = true;
    // Data that could not be written is no success; nor is a result printed
    // for a command whose output went nowhere.
    if (!outcome.toStandardError)
        if (const std::string problem = standardOutputProblem(); !problem.empty() && outcome.code == ZEL_OK) {
            // Replaces just a success: a call that failed keeps its own code even if its output
            // was lost as well.
            outcome.code = ZEL_ERR_LOCAL_FILE;
            outcome.status = statusText(ZEL_ERR_LOCAL_FILE);
            outcome.detail = "standard output: " + problem;
        }
    const std::string text = outcome.status.empty() ? statusText(outcome.code) : outcome.status;
    const bool ok = outcome.code == ZEL_OK && !outcome.interrupted;
    // Interruption outranks the result, even where the call succeeded. A doubtful success still
    // exits with kSuccess; the doubt changes the message alone.
    c.exitCode = outcome.interrupted ? interrupt::exitCode() : ok ? kSuccess : kCallFailed;
    // The number comes from the words of the code, if they contain one, and a reason given in the
    // outcome takes its place. 0 means there is none.
    unsigned controller = ok ? 0 : controllerStatus(outcome.code);
    if (!ok && outcome.reason != 0) controller = outcome.reason;
    const std::string meaning = c.simulator ? simulatorMeaning(controller) : "";
    const Failure failure = ok ? Failure{text} : failureOf(c, outcome, text);
    if (c.json) {
        Json out = recordHead(c, c.command.empty() ? outcome.what : c.command, outcome.code, text);
        // A transport failure is kept out of both branches: its phase, where known, comes with the
        // fields from failureOf, because its high byte is not a plain phase number.
        if (outcome.transfer) {
            const std::string phase = phaseName(outcome.code);
            if (!phase.empty() && !transportFailure(outcome.code)) {
                out["phase"] = phase;
                out["step_code"] = outcome.code & 0xFF;
            } else if (!outcome.phase.empty() && !transportFailure(outcome.code)) {
                out["phase"] = outcome.phase;
            }
        }
        for (const auto& [key, value] : failure.fields.items()) out[key] = value;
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
    flushStandardOutput();
    const std::string what = printable(outcome.what);
    const std::string detail = outcome.detail.empty() ? "" : ": " + printable(outcome.detail);
    const auto code = static_cast<unsigned>(outcome.code);
    if (outcome.interrupted && outcome.code == ZEL_OK) {
        std::fprintf(stderr, "zel2: %s: interrupted after it had run to its end%s\n", what.c_str(), detail.c_str());
    } else if (outcome.interrupted) {
        std::fprintf(stderr, "zel2: %s: interrupted: %s (code %u, 0x%04X)%s\n", what.c_str(), failure.words.c_str(), code,
                     code, detail.c_str());
    } else if (ok && outcome.doubtful) {
        // Printed even when quiet is set, unlike the plain success below.
        std::fprintf(stderr, "zel2: %s: %s%s\n", what.c_str(), text.c_str(), detail.c_str());
    } else if (ok) {
        if (!c.quiet) std::fprintf(stderr, "%s: %s%s\n", what.c_str(), text.c_str(), detail.c_str());
    } else {
        std::fprintf(stderr, "zel2: %s: %s (code %u, 0x%04X)%s\n", what.c_str(), failure.words.c_str(), code, code,
                     detail.c_str());
    }
    if (controller != 0) {
        if (!meaning.empty())
            std::fprintf(stderr, "zel2: controller status %u, in the simulator: %s\n", controller, meaning.c_str());
        else
            std::fprintf(stderr, "zel2: controller status %u is the controller's: its documentation says what it means\n",
                         controller);
    }
    for (const std::string& warning : outcome.warnings) std::fprintf(stderr, "zel2: %s\n", printable(warning).c_str());
    std::fflush(stderr);
}

// One record is one line. Invalid UTF-8 is replaced instead of making dump throw, which is why
// exact bytes travel in the _hex members.
void writeJson(std::FILE* stream, const Json& record) {
    std::fprintf(stream, "%s\n", record.dump(-1, ' ', false, Json::error_handler_t::replace).c_str());
    std::fflush(stream);
}

namespace {

bool validUtf8(const std::string& text) {
    // dump with its default error handler throws type_error on invalid UTF-8, so the JSON library
    // itself is the judge; the text it makes is discarded.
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

// Reads the number out of the status text, so it depends on that wording: a text ending in
// "controller status 12" gives 12. Without the phrase the result is 0, which finish treats as no
// status.
unsigned controllerStatus(StatusCode code) {
    const std::string text = statusText(code);
    const std::string mark = "controller status ";
    const auto at = text.find(mark);
    if (at == std::string::npos) return 0;
    return static_cast<unsigned>(std::strtoul(text.c_str() + at + mark.size(), nullptr, 10));
}

std::string simulatorMeaning(unsigned code) {
    const char* meaning = zelsim::meaningOf(code);
    return meaning != nullptr ? meaning : std::string();
}

// The status stays empty, so finish supplies the usual words for the code and adds detail after
// them.
void finishLocal(Context& c, const std::string& what, const std::string& detail) {
    Outcome outcome(what, ZEL_ERR_LOCAL_FILE);
    outcome.detail = detail;
    finish(c, outcome);
}

}  // namespace zel2cli
