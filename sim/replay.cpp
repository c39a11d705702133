/*
 * Plays a recorded trace back as the source of a transport's replies: each call on a link is
 * compared with that link's next trace line, and the traced result or reply comes back. A send
 * enters at take, which consumes its line and tags the receive line behind it; a receive enters at
 * hear, and answered consumes its line. Each link has its own reader and its own peeked line,
 * while two broken flags fail the calls of all links. A difference marks the link as diverged, and
 * each move is saved to the position file, if one is set.
 */
#include "replay.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <span>

#include "bytes.hpp"
#include "controller.hpp"
#include "../host/files.hpp"

namespace zelsim {
namespace {

// ---- The simulator's own words for requests and replies -------------------------
// Its own table, as the controller's routes are: the simulator shares no code
// with the library, so that a fault in one cannot hide behind the other.

constexpr int16_t kAny = -1;
constexpr std::size_t kRest = SIZE_MAX;  // a field that runs to the request's end

// A field of a request: where it lies, what it is called, and how its value
// shows: a little-endian number, hex bytes, or bytes of data (of which the
// one that differs is named).
struct Field {
    // Counted from the request code, which is byte 0.
    std::size_t at;
    std::size_t width;
    const char* name;
    // A field declared without it shows as a decimal number. Each field of width kRest is declared
    // data, and fieldValue relies on that.
    enum class Show : uint8_t { number, hex, data } show = Show::number;
};
using Show = Field::Show;

constexpr Field kOpenNumbered[] = {{2, 3, "program number"}, {5, 1, "kind of file", Show::hex}};
// Bytes 6 to 9 belong to no field here, so a difference there is reported as a plain request byte
// with its position.
constexpr Field kOpenDesignated[] = {{2, 4, "file designation", Show::hex}, {10, 1, "name flag"},
                                     {11, 1, "name length"}, {12, kRest, "file name", Show::data}};
constexpr Field kDownloadSegment[] = {{2, 2, "segment number"}, {4, 2, "segment length"},
                                      {6, kRest, "segment data", Show::data}};
constexpr Field kUploadSegment[] = {{2, 2, "segment number"}};
constexpr Field kObjects[] = {{2, 1, "object type", Show::hex}, {3, 1, "variable letter", Show::hex},
                              {4, 2, "first object"}, {6, 2, "object count"}, {8, kRest, "object data", Show::data}};
// The service takes bytes 1 and 2 and shows as both, as in 00 47, so a difference in either byte
// names the whole service.
constexpr Field kService[] = {{1, 2, "service", Show::hex}};
constexpr Field kNumberedService[] = {{1, 2, "service", Show::hex}, {3, 4, "program number"}};
constexpr Field kDirectory[] = {{1, 2, "service", Show::hex}, {3, 4, "first program number"}};
// The block services have a service of one byte, so their program number begins at byte 2 and not
// at byte 3 as in the numbered services.
constexpr Field kReadBlock[] = {{1, 1, "service", Show::hex}, {2, 4, "program number"}, {6, 4, "block number"}};
constexpr Field kWriteBlock[] = {{1, 1, "service", Show::hex}, {2, 4, "program number"}, {6, 4, "block number"},
                                 {10, 2, "text length"}, {12, kRest, "block text", Show::data}};
constexpr Field kReserve[] = {{1, 1, "service", Show::hex}, {2, 4, "byte count"}};
constexpr Field kLadderList[] = {{1, 2, "service", Show::hex}, {3, 1, "variable count"},
                                 {4, kRest, "variables", Show::data}};

// The two bytes are int16_t so that kAny, which is -1, lies outside the values a request byte can
// have.
struct Known {
    uint8_t code;
    int16_t byte1;
    int16_t byte2;
    const char* name;
    std::span<const Field> fields;
};
// A service without an entry, such as F5 00 50, is described as an unknown request by its code
// alone. A new entry must not overlap an earlier one, since the first match is taken.
constexpr Known kRequests[] = {
    {0x0F, kAny, kAny, "identification", {}},
    {0x24, kAny, kAny, "start NC", {}},
    {0x25, kAny, kAny, "stop NC", {}},
    {0x33, kAny, kAny, "init NC", {}},
    {0x36, kAny, kAny, "read objects", kObjects},
    {0x37, kAny, kAny, "write objects", kObjects},
    {0x3A, kAny, kAny, "open download", kOpenNumbered},
    {0x3B, kAny, kAny, "download segment", kDownloadSegment},
    {0x3C, kAny, kAny, "close download", {}},
    {0x3D, kAny, kAny, "open upload", kOpenNumbered},
    {0x3E, kAny, kAny, "upload segment", kUploadSegment},
    {0x3F, kAny, kAny, "close upload", {}},
    {0xF5, 0x00, 0x46, "delete", kNumberedService},
    {0xF5, 0x00, 0x47, "free memory", kService},
    {0xF5, 0x00, 0x48, "open directory", kDirectory},
    {0xF5, 0x00, 0x49, "next directory entries", kService},
    {0xF5, 0x00, 0x4A, "close directory", kService},
    {0xF5, 0x00, 0x4C, "stop PLC", kService},
    {0xF5, 0x00, 0x4D, "init PLC", kService},
    {0xF5, 0x00, 0x4F, "start PLC", kService},
    {0xF5, 0x00, 0x63, "restitution", kService},
    {0xF5, 0x06, 0x53, "ladder list", kLadderList},
    {0xF5, 0x50, kAny, "read block", kReadBlock},
    {0xF5, 0x51, kAny, "write block", kWriteBlock},
    {0xF5, 0x52, kAny, "reserve memory", kReserve},
};

// Returns an entry of the static table, or null. The size is tested before byte 1 or byte 2 is
// read, so a request of F5 alone matches none of the service entries.
const Known* knownRequest(const Request& request) {
    if (request.size() == 0) return nullptr;
    for (const Known& entry : kRequests)
        if (entry.code == request.u8(0) && (entry.byte1 == kAny || (request.size() > 1 && entry.byte1 == request.u8(1))) &&
            (entry.byte2 == kAny || (request.size() > 2 && entry.byte2 == request.u8(2))))
            return &entry;
    return nullptr;
}

// The fields of a request of its kind: an open names a numbered program in
// 10 bytes or fewer, a file by designation in more.
std::span<const Field> fieldsOf(const Request& request, const Known& known) {
    if ((known.code == 0x3A || known.code == 0x3D) && request.size() > 10) return kOpenDesignated;
    // A numbered delete ends at byte 7: the code, two service bytes and four of the number. In a
    // longer one the bytes from 3 on are not read as a program number, and only the service is
    // named.
    if (known.code == 0xF5 && known.byte2 == 0x46 && request.size() > 7) return kService;
    return known.fields;
}

std::string hexByte(uint8_t byte) { return hexText(&byte, 1); }

// Adds to the name the values that tell two requests of one kind apart: a download segment with 3
// at byte 2 and 128 at byte 4 reads "download segment 3, 128 bytes".
std::string describeRequest(const std::vector<uint8_t>& bytes) {
    const Request request(bytes);
    if (request.size() == 0) return "an empty request";
    const Known* known = knownRequest(request);
    if (known == nullptr) return "unknown request " + hexByte(request.u8(0));
    std::string text = known->name;
    switch (known->code) {
        case 0x3B:
            text += " " + std::to_string(request.u16(2)) + ", " + std::to_string(request.u16(4)) + " bytes";
            break;
        case 0x3E: text += " " + std::to_string(request.u16(2)); break;
        case 0x3A:
        case 0x3D:
            // Four bytes are read from byte 2 and the mask keeps the low three, because byte 5 is
            // the kind of file and not part of the number. The limit of 10 bytes must agree with
            // fieldsOf.
            text += request.size() <= 10 ? ", program " + std::to_string(request.u32(2) & 0xFFFFFF) : ", generic file";
            break;
        default: break;
    }
    return text;
}

// A request's kind in a few words: "open download", "unknown request 99".
std::string kindOf(const std::vector<uint8_t>& bytes) {
    const Request request(bytes);
    if (request.size() == 0) return "an empty request";
    const Known* known = knownRequest(request);
    return known != nullptr ? std::string(known->name) : "unknown request " + hexByte(request.u8(0));
}

// The status byte's place: services answer F5 0 status, the block services
// F5 status, everything else code status.
std::string describeReply(const std::vector<uint8_t>& reply, const std::vector<uint8_t>* request) {
    if (reply.empty()) return "an empty reply";
    // A negative reply that ends after its first byte is shown with status 0.
    if (reply[0] == kNegativeReply) return "negative reply, status " + std::to_string(reply.size() > 1 ? reply[1] : 0);
    std::size_t at = 1;
    // The block services can be told from the others only by the request, so without one an F5
    // reply is read in the longer form, with its status at byte 2.
    if (reply[0] == 0xF5 && !(request != nullptr && request->size() > 1 && ((*request)[1] == 0x50 || (*request)[1] == 0x51)))
        at = 2;
    std::string text = "reply of " + std::to_string(reply.size()) + " bytes";
    // A reply too short to hold its status is described by its length alone.
    if (reply.size() > at) text += ", status " + std::to_string(reply[at]);
    return text;
}

// Lines that hold no bytes are shown as they stand. The request matters only for a reply, to find
// its status byte, and may be null.
std::string shownLine(const TraceLine& line, const std::vector<uint8_t>* request) {
    std::string text = line.text();
    if (line.record == TraceLine::Record::bytes)
        text += " (" + (line.send() ? describeRequest(line.bytes) : describeReply(line.bytes, request)) + ")";
    return text;
}

std::string operationText(Operation operation) { return "op=" + std::to_string(static_cast<unsigned>(operation)); }

std::string operationName(Operation operation) {
    switch (operation) {
        case Operation::send: return "op=6 (send)";
        case Operation::receive: return "op=7 (receive)";
        case Operation::receiveTimeout: return "op=15 (receive with time-out)";
        case Operation::sendTimeout: return "op=16 (send with time-out)";
        case Operation::sendLong: return "op=17 (long send)";
    }
    // Reached only by a value that is none of the five enumerators.
    return operationText(operation);
}

// A field's value in one request: its number, its hex bytes, or, for data,
// the byte at `at`.
std::string fieldValue(const Request& request, const Field& field, std::size_t at) {
    // Here at is a position in the whole request, not in the field. Returning early also keeps a
    // width of kRest out of the loops below, which would otherwise run on to SIZE_MAX.
    if (field.show == Show::data) return hexByte(request.u8(at));
    if (field.show == Show::hex) {
        std::string text;
        for (std::size_t i = 0; i < field.width; ++i) text += (i ? " " : "") + hexByte(request.u8(field.at + i));
        return text;
    }
    uint64_t value = 0;
    // Goes from the highest byte down, so the bytes 03 01 give 1, then 1 * 256 + 3 = 259.
    for (std::size_t i = field.width; i-- > 0;) value = value << 8 | request.u8(field.at + i);
    return std::to_string(value);
}

// "segment number: the trace has 3, the host sent 4": the field of the
// traced request that holds byte at, where the two first differ.
std::string fieldDifference(const std::vector<uint8_t>& traced, const std::vector<uint8_t>& came, std::size_t at) {
    // Expects at from firstDifference. The cases go from coarse to fine: a length that ends at
    // that byte, another kind of request, a named field, and last the bare byte.
    const Request expected(traced);
    const Request sent(came);
    if (at >= came.size() || at >= traced.size())
        return "length: the trace has " + std::to_string(traced.size()) + " bytes, the host sent " +
               std::to_string(came.size());
    // With different codes the two requests have different layouts, so comparing them field by
    // field would tell nothing.
    if (at == 0) return "request: the trace has " + kindOf(traced) + ", the host sent " + kindOf(came);
    // The traced request decides the layout. If it has F5 00 47 and F5 00 48 came, byte 2 lies in
    // the service field, and the text shows 00 47 against 00 48.
    if (const Known* known = knownRequest(expected))
        for (const Field& field : fieldsOf(expected, *known)) {
            // An open-ended width is tested on its own because the sum would wrap: 6 + SIZE_MAX is
            // 5, and every byte of the segment data would seem to lie behind its field.
            if (at < field.at || (field.width != kRest && at >= field.at + field.width)) continue;
            std::string name = field.name;
            // Counted from 0 inside the field: byte 9 of a download segment is byte 3 of its data,
            // which begins at 6.
            if (field.show == Show::data) name += ", its byte " + std::to_string(at - field.at);
            return name + ": the trace has " + fieldValue(expected, field, at) + ", the host sent " +
                   fieldValue(sent, field, at);
        }
    // Covers unknown requests and bytes that no field claims. Both requests reach beyond this
    // byte, since the length case has already returned.
    return "request byte " + std::to_string(at) + ": the trace has " + hexByte(traced[at]) + ", the host sent " +
           hexByte(came[at]);
}

// The first byte at which the two differ, or none when they agree. Bytes a
// redaction masked are not compared.
std::optional<std::size_t> firstDifference(const TraceLine& line, const std::vector<uint8_t>& came) {
    // Masked bytes are skipped but still count for the length, so a request of another size
    // differs even if the rest of it is masked.
    const std::vector<uint8_t>& expected = line.bytes;
    const std::size_t common = std::min(expected.size(), came.size());
    std::size_t at = 0;
    while (at < common && (expected[at] == came[at] || line.isMasked(at))) ++at;
    // When one request is the beginning of the other, the result is the length of the shorter: 5
    // bytes against 6 equal ones give 5. Callers must therefore test the index against both sizes
    // before they read there.
    if (at == common && expected.size() == came.size()) return std::nullopt;
    return at;
}

// "first difference at byte 2: 03 expected, 04 came".
std::string byteDifference(const TraceLine& line, const std::vector<uint8_t>& came, std::size_t at, const char* what) {
    // The index from firstDifference lies inside at least one of the two, so at most one of the
    // next two cases applies and each may read the other side.
    const std::vector<uint8_t>& expected = line.bytes;
    const std::string prefix = "first difference at byte " + std::to_string(at) + ": ";
    if (at >= came.size())
        return prefix + hexByte(expected[at]) + " expected, none came (the " + what + " that came ends there)";
    if (at >= expected.size())
        return prefix + "none expected (the traced " + what + " ends there), " + hexByte(came[at]) + " came";
    return prefix + hexByte(expected[at]) + " expected, " + hexByte(came[at]) + " came";
}

// The first string of the pair names the field for a reader, the second gives the first
// difference; nextLine passes them on to diverge in that order. The operation is compared first,
// as it decides what the rest of the line means.
std::optional<std::pair<std::string, std::string>> headDifference(const TraceLine& expected, const Call& call) {
    if (expected.operation != call.operation)
        return std::pair{"operation: the trace has " + operationName(expected.operation) + ", the host called " +
                             operationName(call.operation),
                         "first difference: the operation, " + operationText(expected.operation) + " expected, " +
                             operationText(call.operation) + " came"};
    // Two optionals are compared, so a call without a time-out differs from one with a time-out of
    // 0; the first string shows the absent one as none.
    if (expected.timeout != call.timeout) {
        const auto shown = [](std::optional<uint32_t> timeout) {
            return timeout ? std::to_string(*timeout) : std::string("none");
        };
        return std::pair{"time-out: the trace has " + shown(expected.timeout) + ", the host's call has " +
                             shown(call.timeout),
                         "first difference: the time-out, " + std::to_string(expected.timeout.value_or(0)) +
                             " expected, " + std::to_string(call.timeout.value_or(0)) + " came"};
    }
    return std::nullopt;
}

// ---- The position file ---------------------------------------------------------

constexpr std::string_view kPositionsHeader = "zel2 replay positions 2";

// The hashes are stored in position files, so a change here makes existing files look like those
// of another trace. The cast keeps characters above 0x7F from being sign-extended into the upper
// bits.
uint64_t fnv1a(std::string_view text) {
    uint64_t hash = 14695981039346656037ull;
    for (const char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    return hash;
}

// Writes lower-case digits because number() accepts no others. Sixteen digits and the closing zero
// fit the 20 characters.
std::string hex64(uint64_t value) {
    char text[20];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

// Reads digits only: a sign, a space, an upper-case hex digit or an empty text gives nothing.
// Twenty characters are enough for UINT64_MAX in decimal. The caller's max must not be below the
// largest digit, or the subtraction below would wrap.
std::optional<uint64_t> number(std::string_view text, uint64_t max, int base = 10) {
    if (text.empty() || text.size() > 20) return std::nullopt;
    uint64_t value = 0;
    for (const char c : text) {
        int digit = c >= '0' && c <= '9' ? c - '0' : base == 16 && c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0) return std::nullopt;
        // Tests before multiplying, so value cannot overflow. With a max of 255 in base 10, 25
        // followed by 5 passes, as 250 / 10 is 25, while 25 followed by 6 fails, as 249 / 10 is
        // 24.
        if (value > (max - static_cast<uint64_t>(digit)) / static_cast<uint64_t>(base)) return std::nullopt;
        value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    }
    return value;
}

// name=VALUE as a number, or nothing.
std::optional<uint64_t> field(std::string_view word, std::string_view name, uint64_t max, int base = 10) {
    // At least one character must follow the equals sign, so "at=" gives nothing, and testing the
    // sign itself keeps a longer name that begins alike from matching.
    if (word.size() <= name.size() + 1 || word.substr(0, name.size()) != name || word[name.size()] != '=')
        return std::nullopt;
    return number(word.substr(name.size() + 1), max, base);
}

// Splits at every single space without joining runs, so a doubled or trailing space gives an empty
// word, and the word counts in parsePositions then refuse the line. The views point into line and
// must not outlive its text.
std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t at = 0;
    // Equality is let through so that a space at the very end still gives its empty word, and an
    // empty line gives one empty word.
    while (at <= line.size()) {
        std::size_t space = line.find(' ', at);
        if (space == std::string_view::npos) space = line.size();
        out.push_back(line.substr(at, space - at));
        at = space + 1;
    }
    return out;
}

// The link= of a trace line's text without reading the rest; nothing for a
// process line.
std::optional<uint32_t> linkOfText(std::string_view text) {
    // Steps over the optional time= word and over dur=, which is looked for only behind time=. In
    // "time=12 dur=5 link=3 op=6" at moves from 0 to 8, then to 14, where link= begins.
    std::size_t at = 0;
    if (text.substr(0, 5) == "time=") {
        at = text.find(' ');
        if (at == std::string_view::npos) return std::nullopt;
        ++at;
        if (text.substr(at, 4) == "dur=") {
            at = text.find(' ', at);
            if (at == std::string_view::npos) return std::nullopt;
            ++at;
        }
    }
    if (text.substr(at, 5) != "link=") return std::nullopt;
    const std::size_t end = text.find(' ', at);
    // The number may be the last word, with no space behind it. The cap of UINT32_MAX makes the
    // narrowing cast lossless.
    return static_cast<std::optional<uint32_t>>(
        number(text.substr(at + 5, end == std::string_view::npos ? std::string_view::npos : end - at - 5), UINT32_MAX));
}

}  // namespace

// Identifies a trace by its size and the hashes of its first and last lines. It reads only the
// beginning and the tail, so the cost does not grow with the length of the trace.
bool identifyTrace(const std::string& file, TraceIdentity& identity, std::string& problem) {
    TraceFile reader;
    TraceProblem read;
    if (!reader.open(file, read)) {
        problem = read.reason;
        return false;
    }
    identity = {};
    identity.size = reader.size();
    std::string_view text;
    std::size_t number = 0;
    if (reader.nextText(text, number)) identity.first = fnv1a(text);
    // The last line: from the tail, one line's room before the end.
    const uint64_t tail = identity.size > kMaxTraceLine + 2 ? identity.size - kMaxTraceLine - 2 : 0;
    if (tail > reader.offset()) reader.seek(tail, 0);
    // Covers a trace of a single line, for which the loop finds nothing more.
    identity.last = identity.first;
    bool first = tail > 0;
    while (reader.nextText(text, number)) {
        if (first) {  // a line the tail may begin inside
            first = false;
            continue;
        }
        identity.last = fnv1a(text);
    }
    if (reader.failed() && reader.problem().line == 0) {
        problem = reader.problem().reason;
        return false;
    }
    return true;
}

// Writes what parsePositions reads, and the two must change together. A link's line looks like
// "link=3 next=12 at=840 diverged", or "link=3 end" when nothing is left to point to.
std::string positionsText(const Positions& positions) {
    std::string text = std::string(kPositionsHeader) + "\ntrace size=" + std::to_string(positions.trace.size) +
                       " first=" + hex64(positions.trace.first) + " last=" + hex64(positions.trace.last) + "\n";
    for (const auto& [link, position] : positions.links) {
        text += "link=" + std::to_string(link);
        text += position.end ? std::string(" end")
                             : " next=" + std::to_string(position.next) + " at=" + std::to_string(position.at);
        if (position.diverged) text += " diverged";
        text += "\n";
    }
    return text;
}

// Clears positions first and fills it as lines are read, so after a refusal it may hold some of
// the links and must not be used.
bool parsePositions(std::string_view text, Positions& positions, std::string& problem) {
    positions = {};
    std::size_t number = 0;
    std::size_t at = 0;
    // Sets problem with the number of the current line, counted from 1, and returns false so that
    // a caller can return its result directly.
    const auto refuse = [&](const std::string& reason) {
        problem = "line " + std::to_string(number) + ": " + reason;
        return false;
    };
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        // The last line may lack its line end. An empty line among the links is not skipped: it
        // has no link= and is refused.
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(at, end - at);
        at = end + 1;
        ++number;
        if (number == 1) {
            if (line == "zel2 replay positions") return refuse("a position file of an earlier version");
            if (line != kPositionsHeader) return refuse("not a position file");
            continue;
        }
        const auto parts = words(line);
        if (number == 2) {
            if (parts.size() != 4 || parts[0] != "trace") return refuse("trace size=N first=H last=H expected");
            const auto size = field(parts[1], "size", UINT64_MAX);
            const auto first = field(parts[2], "first", UINT64_MAX, 16);
            const auto last = field(parts[3], "last", UINT64_MAX, 16);
            if (!size || !first || !last) return refuse("trace size=N first=H last=H expected");
            positions.trace = {*size, *first, *last};
            continue;
        }
        const auto link = parts.empty() ? std::nullopt : field(parts[0], "link", UINT32_MAX);
        LinkPosition position;
        // Counts the words read so far, so that the check after the branches can allow exactly one
        // more, the word diverged.
        std::size_t used = 1;
        if (link && parts.size() >= 2 && parts[1] == "end") {
            position.end = true;
            used = 2;
        } else if (link && parts.size() >= 3) {
            const auto next = field(parts[1], "next", UINT64_MAX);
            const auto offset = field(parts[2], "at", UINT64_MAX);
            // Lines are numbered from 1. A 0 must not pass, because readPositions subtracts 1 from
            // it and would wrap.
            if (!next || *next == 0 || !offset) return refuse("link=L next=N at=O or link=L end expected");
            position.next = static_cast<std::size_t>(*next);
            position.at = *offset;
            used = 3;
        } else {
            return refuse("link=L next=N at=O or link=L end expected");
        }
        if (parts.size() == used + 1 && parts[used] == "diverged") position.diverged = true;
        else if (parts.size() != used) return refuse("link=L next=N at=O or link=L end expected");
        // emplace leaves an existing entry alone and reports it, so a second line for one link is
        // refused and does not replace the first.
        if (!positions.links.emplace(static_cast<uint32_t>(*link), position).second)
            return refuse("link " + std::to_string(*link) + " twice");
    }
    // Catches an empty file and one that stops after its header, neither of which names a trace.
    if (number < 2) return refuse("not a position file");
    return true;
}

// Counts, per link, the trace lines not yet replayed. If the trace fails midway, problem is set
// and the counts up to that point are still returned, so a caller that needs the full count must
// look at problem too.
std::map<uint32_t, LinesLeft> linesLeft(const std::string& trace, const Positions& positions, std::string& problem) {
    std::map<uint32_t, LinesLeft> left;
    TraceFile reader;
    TraceProblem read;
    if (!reader.open(trace, read)) {
        problem = read.reason;
        return left;
    }
    std::string_view text;
    std::size_t number = 0;
    while (reader.nextText(text, number)) {
        const auto link = linkOfText(text);
        if (!link) continue;
        const auto found = positions.links.find(*link);
        if (found != positions.links.end() && (found->second.end || number < found->second.next)) continue;
        LinesLeft& lines = left[*link];
        ++lines.count;
        // Only the first kShownLeft numbers are kept for the message, while count goes on, so
        // memory stays bounded for a long trace.
        if (lines.numbers.size() < kShownLeft) lines.numbers.push_back(number);
    }
    if (reader.failed()) problem = "line " + std::to_string(reader.problem().line) + ": " + reader.problem().reason;
    return left;
}

// Gives texts such as "link 3: 2 lines left (14, 15)", with an ellipsis when more lines were
// counted than numbers kept. An empty map gives an empty text.
std::string linesLeftText(const std::map<uint32_t, LinesLeft>& left) {
    std::string text;
    for (const auto& [link, lines] : left) {
        if (!text.empty()) text += "; ";
        text += "link " + std::to_string(link) + ": " + std::to_string(lines.count) +
                (lines.count == 1 ? " line" : " lines") + " left (";
        for (std::size_t i = 0; i < lines.numbers.size(); ++i)
            text += (i ? ", " : "") + std::to_string(lines.numbers[i]);
        text += lines.count > lines.numbers.size() ? ", ...)" : ")";
    }
    return text;
}

// Leaves the replay without a transport; open adds that once the object exists, and reads the
// position file after it.
Replay::Replay(ReplaySettings settings, TraceIdentity identity, Report report)
    : settings_(std::move(settings)), identity_(identity), report_(std::move(report)) {}

// Returns null with problem set when the trace, its times or the position file cannot be used, so
// a bad setting shows before the host's first call.
std::unique_ptr<Replay> Replay::open(const ReplaySettings& settings, FaultPlan faults, Wait wait, Report report,
                                     std::string& problem) {
    const std::string named = "the replay's trace \"" + settings.trace + "\" (ZEL2_SIM_REPLAY)";
    // The whole trace is read through once, a line at a time, so that a
    // trace that does not read is refused before the first call.
    TraceFile reader;
    TraceProblem read;
    TraceLine line;
    if (reader.open(settings.trace, read)) {
        while (reader.next(line)) {
            // Process lines are exempt, as they stand for no call and need no time.
            if (settings.timing && !line.process && !line.time) {
                problem = "ZEL2_SIM_REPLAY_TIMING=1 needs a trace with times, and line " + std::to_string(line.number) +
                          " of " + named + " has none (record with ZEL2_TRACE_TIME=1)";
                return nullptr;
            }
        }
        // After a clean end the reason is empty, and that is what the next test takes for success,
        // both of opening and of reading.
        read = reader.problem();
    }
    if (!read.reason.empty()) {
        problem = named + (read.line == 0 ? " " + read.reason : ", line " + std::to_string(read.line) + ": " + read.reason);
        return nullptr;
    }
    TraceIdentity identity;
    if (!identifyTrace(settings.trace, identity, problem)) {
        problem = named + " " + problem;
        return nullptr;
    }
    std::unique_ptr<Replay> replay(new Replay(settings, identity, std::move(report)));
    // The transport is built around the replay itself as its source of replies, so the object must
    // exist first.
    ReplySource& source = *replay;
    replay->transport_ = std::make_unique<Transport>(source, std::move(faults), std::move(wait));
    // Comes last because it compares the file with the identity and opens the links' readers.
    // Without a position file every link starts at its first line.
    if (!settings.positions.empty() && !replay->readPositions(problem)) return nullptr;
    return replay;
}

Replay::~Replay() {
    // With a position file the rest may be replayed by a later process, so lines left are no news.
    // After a broken file or trace the failure has already been reported.
    if (!settings_.positions.empty() || positionsBroken_ || traceBroken_) return;
    // An exception leaving a destructor would end the program, so a report that cannot be made is
    // dropped.
    try {
        std::string problem;
        // Takes no lock here, so no call may still be running when the replay is destroyed.
        const auto left = linesLeft(settings_.trace, positionsNow(), problem);
        if (!left.empty())
            report_("zel2 simulator: the replay of \"" + settings_.trace + "\" ends with lines left unreplayed: " +
                    linesLeftText(left));
    } catch (...) {
    }
}

// Makes a link's state at its first use, with a reader of its own, so that links can stand at
// different places in the one trace. Opening can fail although open() succeeded before, so callers
// must look at traceBroken_ afterwards.
Replay::Link& Replay::linkOf(uint32_t number) {
    Link& link = links_[number];
    if (!link.reader) {
        link.reader = std::make_unique<TraceFile>();
        TraceProblem problem;
        if (!link.reader->open(settings_.trace, problem)) {
            // Lets peek return at once and not read from a reader that did not open.
            link.ended = true;
            traceBroken_ = true;
            report_("zel2 simulator: the replay's trace \"" + settings_.trace + "\" (ZEL2_SIM_REPLAY) " + problem.reason +
                    " now; every call fails with " + std::to_string(kFailure));
        }
    }
    return link;
}

// Gives the link's next line without consuming it: repeated calls return the same line until
// advance clears it. Null means that the link has no more lines or that the trace broke, and
// traceBroken_ tells which. The pointer leads into link.line and does not survive advance.
const TraceLine* Replay::peek(Link& link, uint32_t number) {
    if (link.line) return &*link.line;
    if (link.ended) return nullptr;
    TraceLine line;
    std::string_view text;
    std::size_t lineNumber = 0;
    while (true) {
        // Taken before the read, so that it is where the line begins. The position file stores
        // this offset for a later seek.
        const uint64_t at = link.reader->offset();
        if (!link.reader->nextText(text, lineNumber)) break;
        // Other links' lines, and process lines, which have no link, are passed over without being
        // parsed in full.
        if (linkOfText(text) != number) continue;
        link.lineAt = at;
        std::string reason;
        line.number = lineNumber;
        if (!readTraceLine(text, line, reason)) break;
        link.line = std::move(line);
        return &*link.line;
    }
    link.ended = true;
    // A reader that failed looks like the end of the trace at first. Setting the flag keeps the
    // end from being taken for a divergence.
    if (link.reader->failed()) {
        traceBroken_ = true;
        report_("zel2 simulator: the replay's trace \"" + settings_.trace + "\" (ZEL2_SIM_REPLAY), line " +
                std::to_string(link.reader->problem().line) + ": " + link.reader->problem().reason +
                "; every call fails with " + std::to_string(kFailure));
    }
    return nullptr;
}

// Consumes the peeked line; the next peek then reads on. The old line is kept in before, because
// diverge names it and needs its request to describe a reply.
void Replay::advance(Link& link) {
    link.moved = true;
    link.before = std::move(link.line);
    // A moved-from optional still holds a value, so without this peek would hand out an emptied
    // line.
    link.line.reset();
}

Positions Replay::positions() {
    // For callers outside the transport's calls. positionsNow takes no lock itself, and the
    // destructor and writePositions call it directly.
    const auto lock = transport_->hold();
    return positionsNow();
}

Positions Replay::positionsNow() {
    Positions positions;
    positions.trace = identity_;
    for (auto& [number, link] : links_) {
        // A link left out starts again from its first line, which is right for one that has not
        // moved. One that diverged at its first call has not moved either, but must be kept so
        // that the divergence is not forgotten.
        if (!link.moved && !link.diverged) continue;
        LinkPosition position;
        position.diverged = link.diverged;
        // May read ahead in the trace to find the line, and so can itself discover that the trace
        // is broken.
        if (const TraceLine* line = peek(link, number)) {
            position.next = line->number;
            position.at = link.lineAt;
        } else {
            position.end = true;
        }
        positions.links[number] = position;
    }
    return positions;
}

// The file names, for each link that has moved, the trace line it replays
// next and where that begins, or "end", and whether it diverged.
bool Replay::readPositions(std::string& problem) {
    const std::string named = "the replay's position file \"" + settings_.positions + "\" (ZEL2_SIM_REPLAY_POS)";
    std::error_code ec;
    // Looks at the name itself and not at what it points to: a symbolic link whose target is gone
    // still exists, so it fails at opening below and does not pass for a fresh session.
    const auto status = std::filesystem::symlink_status(std::filesystem::path(settings_.positions), ec);
    if (ec || status.type() == std::filesystem::file_type::not_found) return true;  // a fresh session
    std::ifstream in(settings_.positions, std::ios::binary);
    // The directory is tested apart because some platforms open one as a file and fail only when
    // it is read.
    if (!in || std::filesystem::is_directory(status)) {
        problem = named + " cannot be opened for reading";
        return false;
    }
    std::string text;
    char chunk[4096];
    // The last chunk is usually short: read then fails, but gcount still tells how many bytes it
    // brought.
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        text.append(chunk, static_cast<std::size_t>(in.gcount()));
        // Stops just past 16 MiB, so that a path to some huge file cannot fill the memory.
        if (text.size() > (1u << 24)) break;
    }
    Positions positions;
    std::string reason;
    const auto refuse = [&](const std::string& why) {
        problem = named + ", " + why + "; delete it to replay from the top";
        return false;
    };
    if (!parsePositions(text, positions, reason)) return refuse(reason);
    // The offsets and line numbers hold for one trace only; in another they would point into the
    // middle of unrelated lines.
    if (!(positions.trace == identity_))
        return refuse("it belongs to another trace (of " + std::to_string(positions.trace.size) + " bytes, not " +
                      std::to_string(identity_.size) + ", or other first and last lines)");
    for (const auto& [number, position] : positions.links) {
        Link& link = linkOf(number);
        // The trace was readable moments ago, but linkOf opens it anew for each link and can still
        // fail.
        if (traceBroken_) return refuse("the trace cannot be read again");
        // Keeps the link in the file at the next write; without it positionsNow would drop the
        // link and its place would be lost.
        link.moved = true;
        link.diverged = position.diverged;
        if (position.end) {
            link.ended = true;
            continue;
        }
        // The line there must be the link's line of that number.
        link.reader->seek(position.at, position.next - 1);
        // peek, which normally records this offset, is bypassed here. The reader was told that
        // next - 1 lines lie before this place, 11 for next=12.
        link.lineAt = position.at;
        std::string_view lineText;
        std::size_t lineNumber = 0;
        TraceLine line;
        std::string why;
        if (position.at >= identity_.size || !link.reader->nextText(lineText, lineNumber) ||
            linkOfText(lineText) != number || !readTraceLine(lineText, line, why))
            return refuse("line " + std::to_string(position.next) + " is not one of link " + std::to_string(number) +
                          "'s lines");
        line.number = lineNumber;
        // Stored as if peek had read it, so the link's first call is compared with this line.
        link.line = std::move(line);
    }
    return true;
}

// Rewrites the whole file after each move, through an atomic write that replaces the old file as
// one step. Without a position file there is nothing to do, and that counts as success.
bool Replay::writePositions() {
    if (settings_.positions.empty()) return true;
    const std::string text = positionsText(positionsNow());
    std::string why;
    if (zel2host::writeAtomically(settings_.positions, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()),
                                  why))
        return true;
    // The file no longer matches how far the replay has come, so usable fails all later calls, on
    // every link, rather than let the gap grow.
    positionsBroken_ = true;
    report_("zel2 simulator: the replay's position file \"" + settings_.positions +
            "\" (ZEL2_SIM_REPLAY_POS) cannot be written (" + why + "); every call fails with " + std::to_string(kFailure));
    return false;
}

// Marks the link, reports the expected and the actual call once, saves the position and returns
// kDiverged. The trace line is not consumed, so the saved position still points at the line that
// did not match. Later calls on the link are turned away in usable without another report.
uint16_t Replay::diverge(uint32_t number, Link& link, const Call& call, const Difference& difference) {
    link.diverged = true;
    std::string cameText = operationText(call.operation);
    if (call.timeout) cameText += " timeout=" + std::to_string(*call.timeout);
    // Tested first, since a null record has neither a request nor room to show.
    if (call.record == Call::Record::null) {
        cameText += " record=null";
    } else if (isSend(call.operation)) {
        // For such a send only the length is known, so there are no bytes to describe.
        if (call.record == Call::Record::length)
            cameText += " length=" + std::to_string(call.length);
        else
            cameText += " request=" + hexText(call.request.data(), call.request.size()) + " (" +
                        describeRequest(call.request) + ")";
    } else {
        cameText += " (a receive with room for " + std::to_string(call.room) + " reply bytes)";
    }
    std::string where;
    std::string expected;
    // Without a next line the place is told by what is known: the line before it, or that the link
    // has moved. The latter is the case of a link restored as ended from the position file, which
    // has no earlier line at hand.
    if (const TraceLine* line = peek(link, number)) {
        const TraceLine* before = link.before ? &*link.before : nullptr;
        // The reply's description needs the request to find its status byte, so the line before
        // serves only if it is a send with its bytes.
        const std::vector<uint8_t>* request =
            before != nullptr && before->send() && before->record == TraceLine::Record::bytes ? &before->bytes : nullptr;
        where = "at line " + std::to_string(line->number);
        expected = shownLine(*line, request);
    } else if (link.before) {
        where = "after line " + std::to_string(link.before->number) + ", where the link's trace ends";
        expected = "nothing more";
    } else if (link.moved) {
        where = "where the link's trace ends";
        expected = "nothing more";
    } else {
        where = "at its first call: the trace has no line of link " + std::to_string(number);
        expected = "nothing";
    }
    report_("zel2 simulator: the replay diverged: the replay of \"" + settings_.trace + "\" diverges on link " +
            std::to_string(number) + " " + where + ": " + (difference.field.empty() ? "" : difference.field + "; ") +
            "expected " + expected + "; came " + cameText + "; " + difference.bytes + "; calls on link " +
            std::to_string(number) + " fail with " + std::to_string(kDiverged) + " from now on");
    // The result may be ignored because this call fails either way. If the write fails, the next
    // call returns kFailure and no longer kDiverged.
    writePositions();
    return kDiverged;
}

// Decides whether a call may go on, and gives the code to return if not. Failures of the whole
// replay come before the link's own divergence. link is set only past the first test.
std::optional<uint16_t> Replay::usable(uint32_t number, Link*& link) {
    if (positionsBroken_ || traceBroken_) return kFailure;
    link = &linkOf(number);
    // Asked again because linkOf may have found just now that the trace does not open.
    if (traceBroken_) return kFailure;
    if (link->diverged) return kDiverged;
    return std::nullopt;
}

// The checks that sends and receives share. When it returns nothing, link and line are set, and
// the line has the call's operation and time-out; the record is still to be compared by the
// caller.
std::optional<uint16_t> Replay::nextLine(uint32_t number, const Call& call, Link*& link, const TraceLine*& line) {
    if (const auto refusal = usable(number, link)) return refusal;
    line = peek(*link, number);
    // Must come before the null test: a broken trace also gives no line, and would otherwise be
    // reported as a host that diverged.
    if (traceBroken_) return kFailure;
    if (line == nullptr)
        return diverge(number, *link, call,
                       {"call: the trace has nothing more on link " + std::to_string(number) + ", the host called " +
                            operationName(call.operation),
                        "first difference: a call that the trace does not have"});
    if (const auto head = headDifference(*line, call)) return diverge(number, *link, call, {head->first, head->second});
    return std::nullopt;
}

namespace {

const char* recordField(TraceLine::Record record) {
    return record == TraceLine::Record::bytes ? "request=" : record == TraceLine::Record::length ? "length=" : "record=null";
}

// Maps by name, so the two enumerations need not number their values alike.
TraceLine::Record recordOf(Call::Record record) {
    return record == Call::Record::bytes    ? TraceLine::Record::bytes
           : record == Call::Record::length ? TraceLine::Record::length
                                            : TraceLine::Record::null;
}

}  // namespace

// Compares a send with the link's next line, the kind of record first, then length or bytes, and
// consumes the line only when all agree. The reply is not given here: replyTag merely names the
// receive line that hear will answer from.
ReplySource::Taking Replay::take(uint32_t number, const Call& call) {
    Taking taking;
    Link* found = nullptr;
    const TraceLine* next = nullptr;
    // An assignment on purpose: a refusal both ends the call here and is what the transport gets
    // back.
    if ((taking.refusal = nextLine(number, call, found, next))) return taking;
    Link& link = *found;
    const auto refuse = [&](const Difference& difference) {
        taking.refusal = diverge(number, link, call, difference);
        return taking;
    };
    const TraceLine& line = *next;
    const TraceLine::Record kind = recordOf(call.record);
    if (kind != line.record)
        return refuse({std::string("record: the trace has ") + recordField(line.record) + ", the host's call has " +
                           recordField(kind),
                       std::string("first difference: the record, ") + recordField(line.record) + " expected, " +
                           recordField(kind) + " came"});
    if (kind == TraceLine::Record::length && call.length != line.length)
        return refuse({"length: the trace has " + std::to_string(line.length) + ", the host's call has " +
                           std::to_string(call.length),
                       "first difference: the length, " + std::to_string(line.length) + " expected, " +
                           std::to_string(call.length) + " came"});
    if (kind == TraceLine::Record::bytes)
        if (const auto at = firstDifference(line, call.request))
            return refuse({fieldDifference(line.bytes, call.request, *at),
                           byteDifference(line, call.request, *at, "request")});

    // The host is on the trace: the send returns its traced result. With
    // timing it takes its traced time, and in a trace of an earlier version
    // (no dur=) the reply comes as long after the send's start as it came.
    taking.result = line.result;
    // Copied now because line refers into link.line, which advance empties below. Whatever is
    // still needed from the send must be taken before that.
    const std::optional<int64_t> sendStart = line.time;
    const bool timed = settings_.timing && line.duration;
    if (timed) taking.wait = std::chrono::microseconds(*line.duration);
    advance(link);
    const TraceLine* reply = peek(link, number);
    // If the next line is another send, the trace has no receive for this one, and the tag stays
    // unset.
    if (reply != nullptr && !reply->send()) {
        // A send at 1000 with its receive at 4500 waits 3500 microseconds. Times that do not
        // increase give no wait, and so no negative one.
        if (settings_.timing && !timed && sendStart && reply->time && *reply->time > *sendStart)
            taking.wait = std::chrono::microseconds(*reply->time - *sendStart);
        taking.replyTag = reply->number;
    }
    // The line is already consumed here. The send still fails, since its new place could not be
    // saved.
    if (!writePositions()) taking.refusal = kFailure;
    return taking;
}

ReplySource::Answered Replay::answer(uint32_t number, const Call&, const std::vector<uint8_t>*, bool lost) {
    if (!lost) return {};  // the receive line brings the reply
    // The request never arrived: the traced receive that ends its exchange is passed over.
    Link& link = linkOf(number);
    const TraceLine* reply = peek(link, number);
    // Only a receive is passed over. If the next line is a send, consuming it would put the host's
    // next send out of step with the trace.
    if (reply != nullptr && !reply->send()) advance(link);
    if (!writePositions()) return {std::nullopt, kFailure};
    return {};
}

// Compares a receive with the link's next line and hands out the traced reply. The line stays in
// place until answered consumes it, so a receive repeated before then meets the same line.
ReplySource::Hearing Replay::hear(uint32_t number, const Call& call) {
    Hearing hearing;
    Link* found = nullptr;
    const TraceLine* next = nullptr;
    if ((hearing.refusal = nextLine(number, call, found, next))) return hearing;
    Link& link = *found;
    const auto refuse = [&](const Difference& difference) {
        hearing.refusal = diverge(number, link, call, difference);
        return hearing;
    };
    const TraceLine& line = *next;
    // The content of a receive's record is the reply to come, so only the presence of a record can
    // be compared, not its bytes.
    const bool hostRecord = call.record != Call::Record::null;
    if (line.record == TraceLine::Record::null && hostRecord)
        return refuse({"record: the trace has record=null, the host's call has a record",
                       "first difference: the record, record=null expected, a record came"});
    if (line.record == TraceLine::Record::bytes && !hostRecord)
        return refuse({"record: the trace has a reply, the host's call has record=null",
                       "first difference: the record, reply= expected, record=null came"});
    // The answer is built once per trace line. A further receive on the same line gets the same
    // object, so anything changed in it since the first one is kept.
    if (link.answerOf != line.number) {
        link.answer = Answer{};
        link.answer.reply = line.bytes;
        // A receive traced with a null record has no reply bytes to put in the host's record.
        link.answer.stores = line.record == TraceLine::Record::bytes;
        link.answer.whole = true;
        link.answer.busy = line.busy;
        link.answer.result = line.result;
        // With timing, the receive that ends an exchange takes its traced time.
        if (settings_.timing && line.duration) link.answer.wait = std::chrono::microseconds(*line.duration);
        // The same line number that take gave as replyTag, which ties this answer to its send.
        link.answer.tag = line.number;
        link.answerOf = line.number;
    }
    // Points into the link, where the answer for the next receive line will overwrite it, so it
    // must not be kept beyond this exchange.
    hearing.answer = &link.answer;
    return hearing;
}

// Treats a reply that does not fit as a divergence, since the traced host had room for it. With
// room for 100 and a reply of 120 bytes, the first difference is byte 100, the first that has no
// place.
uint16_t Replay::tooLong(uint32_t number, const Call& call, std::size_t replyBytes) {
    Link& link = linkOf(number);
    return diverge(number, link, call,
                   {"reply length: the trace has " + std::to_string(replyBytes) +
                        " bytes, the host's record has room for " + std::to_string(call.room),
                    "first difference at byte " + std::to_string(call.room) + ": the traced reply holds " +
                        std::to_string(replyBytes) + " bytes, and the host's record has room for " +
                        std::to_string(call.room)});
}

// Consumes the receive line that hear left in place. The step must come before the write, or the
// file would name a line already replayed and a later process would expect that receive again.
std::optional<uint16_t> Replay::answered(uint32_t number) {
    advance(linkOf(number));
    if (!writePositions()) return kFailure;
    return std::nullopt;
}

}  // namespace zelsim
