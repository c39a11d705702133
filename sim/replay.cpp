#include "replay.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <span>

#include "bytes.hpp"
#include "controller.hpp"
#include "transport.hpp"
#include "../host/files.hpp"


namespace zelsim {
namespace {

// ---- The simulator's own words for requests and replies -------------------------
// Its own table, as the controller's routes are: the simulator shares no code
// with the library, so that a fault in one cannot hide behind the other.

constexpr int16_t kAny = -1;
struct Known {
    uint8_t code;
    int16_t byte1;
    int16_t byte2;
    const char* name;
};
constexpr Known kRequests[] = {
    {0x0F, kAny, kAny, "identification"},
    {0x24, kAny, kAny, "start NC"},
    {0x25, kAny, kAny, "stop NC"},
    {0x33, kAny, kAny, "init NC"},
    {0x36, kAny, kAny, "read objects"},
    {0x37, kAny, kAny, "write objects"},
    {0x3A, kAny, kAny, "open download"},
    {0x3B, kAny, kAny, "download segment"},
    {0x3C, kAny, kAny, "close download"},
    {0x3D, kAny, kAny, "open upload"},
    {0x3E, kAny, kAny, "upload segment"},
    {0x3F, kAny, kAny, "close upload"},
    {0xF5, 0x00, 0x46, "delete"},
    {0xF5, 0x00, 0x47, "free memory"},
    {0xF5, 0x00, 0x48, "open directory"},
    {0xF5, 0x00, 0x49, "next directory entries"},
    {0xF5, 0x00, 0x4A, "close directory"},
    {0xF5, 0x00, 0x4C, "stop PLC"},
    {0xF5, 0x00, 0x4D, "init PLC"},
    {0xF5, 0x00, 0x4F, "start PLC"},
    {0xF5, 0x00, 0x63, "restitution"},
    {0xF5, 0x06, 0x53, "ladder list"},
    {0xF5, 0x50, kAny, "read block"},
    {0xF5, 0x51, kAny, "write block"},
    {0xF5, 0x52, kAny, "reserve memory"},
};

std::string hexByte(uint8_t byte) { return hexText(&byte, 1); }

std::string describeRequest(const std::vector<uint8_t>& bytes) {
    const Request request(bytes);
    if (request.size() == 0) return "an empty request";
    const Known* known = nullptr;
    for (const Known& entry : kRequests)
        if (entry.code == request.u8(0) && (entry.byte1 == kAny || (request.size() > 1 && entry.byte1 == request.u8(1))) &&
            (entry.byte2 == kAny || (request.size() > 2 && entry.byte2 == request.u8(2)))) {
            known = &entry;
            break;
        }
    if (known == nullptr) return "unknown request " + hexByte(request.u8(0));
    std::string text = known->name;
    switch (known->code) {
        case 0x3B:
            text += " " + std::to_string(request.u16(2)) + ", " + std::to_string(request.u16(4)) + " bytes";
            break;
        case 0x3E: text += " " + std::to_string(request.u16(2)); break;
        case 0x3A:
        case 0x3D:
            text += request.size() <= 10 ? ", program " + std::to_string(request.u32(2) & 0xFFFFFF) : ", generic file";
            break;
        default: break;
    }
    return text;
}

// The status byte's place: services answer F5 0 status, the block services
// F5 status, everything else code status.
std::string describeReply(const std::vector<uint8_t>& reply, const std::vector<uint8_t>* request) {
    if (reply.empty()) return "an empty reply";
    if (reply[0] == kNegativeReply) return "negative reply, status " + std::to_string(reply.size() > 1 ? reply[1] : 0);
    std::size_t at = 1;
    if (reply[0] == 0xF5 && !(request != nullptr && request->size() > 1 && ((*request)[1] == 0x50 || (*request)[1] == 0x51)))
        at = 2;
    std::string text = "reply of " + std::to_string(reply.size()) + " bytes";
    if (reply.size() > at) text += ", status " + std::to_string(reply[at]);
    return text;
}

std::string shownLine(const TraceLine& line, const std::vector<uint8_t>* request) {
    std::string text = line.text();
    if (line.record == TraceLine::Record::bytes)
        text += " (" + (line.send() ? describeRequest(line.bytes) : describeReply(line.bytes, request)) + ")";
    return text;
}

std::string operationText(Operation operation) { return "op=" + std::to_string(static_cast<unsigned>(operation)); }

uint16_t word(const void* record, std::size_t offset) {
    const auto* bytes = static_cast<const uint8_t*>(record);
    return static_cast<uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

std::size_t replyRoom(const void* record) {
    const uint16_t capacity = word(record, 0);
    return capacity >= 2 ? capacity - 2u : 0;
}

// "first difference at byte 2: 03 expected, 04 came", or empty when the two agree.
// Bytes a redaction masked are not compared.
std::string byteDifference(const TraceLine& line, const std::vector<uint8_t>& came, const char* what) {
    const std::vector<uint8_t>& expected = line.bytes;
    const std::size_t common = std::min(expected.size(), came.size());
    std::size_t at = 0;
    while (at < common && (expected[at] == came[at] || line.isMasked(at))) ++at;
    if (at == common && expected.size() == came.size()) return {};
    const std::string prefix = "first difference at byte " + std::to_string(at) + ": ";
    if (at == common && at == came.size())
        return prefix + hexByte(expected[at]) + " expected, none came (the " + what + " that came ends there)";
    if (at == common) return prefix + "none expected (the traced " + what + " ends there), " + hexByte(came[at]) + " came";
    return prefix + hexByte(expected[at]) + " expected, " + hexByte(came[at]) + " came";
}

std::string headDifference(const TraceLine& expected, Operation operation, std::optional<uint32_t> timeout) {
    if (expected.operation != operation)
        return "first difference: the operation, " + operationText(expected.operation) + " expected, " +
               operationText(operation) + " came";
    if (expected.timeout != timeout)
        return "first difference: the time-out, " + std::to_string(expected.timeout.value_or(0)) + " expected, " +
               std::to_string(timeout.value_or(0)) + " came";
    return {};
}

// ---- The position file ---------------------------------------------------------

constexpr std::string_view kPositionsHeader = "zel2 replay positions 2";

uint64_t fnv1a(std::string_view text) {
    uint64_t hash = 14695981039346656037ull;
    for (const char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    return hash;
}

std::string hex64(uint64_t value) {
    char text[20];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

std::optional<uint64_t> number(std::string_view text, uint64_t max, int base = 10) {
    if (text.empty() || text.size() > 20) return std::nullopt;
    uint64_t value = 0;
    for (const char c : text) {
        int digit = c >= '0' && c <= '9' ? c - '0' : base == 16 && c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0) return std::nullopt;
        if (value > (max - static_cast<uint64_t>(digit)) / static_cast<uint64_t>(base)) return std::nullopt;
        value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    }
    return value;
}

// name=VALUE as a number, or nothing.
std::optional<uint64_t> field(std::string_view word, std::string_view name, uint64_t max, int base = 10) {
    if (word.size() <= name.size() + 1 || word.substr(0, name.size()) != name || word[name.size()] != '=')
        return std::nullopt;
    return number(word.substr(name.size() + 1), max, base);
}

std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t at = 0;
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
    return static_cast<std::optional<uint32_t>>(
        number(text.substr(at + 5, end == std::string_view::npos ? std::string_view::npos : end - at - 5), UINT32_MAX));
}

}  // namespace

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

bool parsePositions(std::string_view text, Positions& positions, std::string& problem) {
    positions = {};
    std::size_t number = 0;
    std::size_t at = 0;
    const auto refuse = [&](const std::string& reason) {
        problem = "line " + std::to_string(number) + ": " + reason;
        return false;
    };
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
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
        std::size_t used = 1;
        if (link && parts.size() >= 2 && parts[1] == "end") {
            position.end = true;
            used = 2;
        } else if (link && parts.size() >= 3) {
            const auto next = field(parts[1], "next", UINT64_MAX);
            const auto offset = field(parts[2], "at", UINT64_MAX);
            if (!next || *next == 0 || !offset) return refuse("link=L next=N at=O or link=L end expected");
            position.next = static_cast<std::size_t>(*next);
            position.at = *offset;
            used = 3;
        } else {
            return refuse("link=L next=N at=O or link=L end expected");
        }
        if (parts.size() == used + 1 && parts[used] == "diverged") position.diverged = true;
        else if (parts.size() != used) return refuse("link=L next=N at=O or link=L end expected");
        if (!positions.links.emplace(static_cast<uint32_t>(*link), position).second)
            return refuse("link " + std::to_string(*link) + " twice");
    }
    if (number < 2) return refuse("not a position file");
    return true;
}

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
        if (lines.numbers.size() < kShownLeft) lines.numbers.push_back(number);
    }
    if (reader.failed()) problem = "line " + std::to_string(reader.problem().line) + ": " + reader.problem().reason;
    return left;
}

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

Replay::Replay(ReplaySettings settings, TraceIdentity identity, FaultPlan faults, Wait wait, Report report)
    : settings_(std::move(settings)),
      identity_(identity),
      faults_(std::move(faults)),
      wait_(std::move(wait)),
      report_(std::move(report)) {}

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
            if (settings.timing && !line.process && !line.time) {
                problem = "ZEL2_SIM_REPLAY_TIMING=1 needs a trace with times, and line " + std::to_string(line.number) +
                          " of " + named + " has none (record with ZEL2_TRACE_TIME=1)";
                return nullptr;
            }
        }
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
    std::unique_ptr<Replay> replay(new Replay(settings, identity, std::move(faults), std::move(wait), std::move(report)));
    if (!settings.positions.empty() && !replay->readPositions(problem)) return nullptr;
    return replay;
}

Replay::~Replay() {
    if (!settings_.positions.empty() || positionsBroken_ || traceBroken_) return;
    try {
        std::string problem;
        const auto left = linesLeft(settings_.trace, positions(), problem);
        if (!left.empty())
            report_("zel2 simulator: the replay of \"" + settings_.trace + "\" ends with lines left unreplayed: " +
                    linesLeftText(left));
    } catch (...) {
    }
}

Replay::Link& Replay::linkOf(uint32_t number) {
    Link& link = links_[number];
    if (!link.reader) {
        link.reader = std::make_unique<TraceFile>();
        TraceProblem problem;
        if (!link.reader->open(settings_.trace, problem)) {
            link.ended = true;
            traceBroken_ = true;
            report_("zel2 simulator: the replay's trace \"" + settings_.trace + "\" (ZEL2_SIM_REPLAY) " + problem.reason +
                    " now; every call fails with " + std::to_string(kFailure));
        }
    }
    return link;
}

const TraceLine* Replay::peek(Link& link, uint32_t number) {
    if (link.line) return &*link.line;
    if (link.ended) return nullptr;
    TraceLine line;
    std::string_view text;
    std::size_t lineNumber = 0;
    while (true) {
        const uint64_t at = link.reader->offset();
        if (!link.reader->nextText(text, lineNumber)) break;
        if (linkOfText(text) != number) continue;
        link.lineAt = at;
        std::string reason;
        line.number = lineNumber;
        if (!readTraceLine(text, line, reason)) break;
        link.line = std::move(line);
        return &*link.line;
    }
    link.ended = true;
    if (link.reader->failed()) {
        traceBroken_ = true;
        report_("zel2 simulator: the replay's trace \"" + settings_.trace + "\" (ZEL2_SIM_REPLAY), line " +
                std::to_string(link.reader->problem().line) + ": " + link.reader->problem().reason +
                "; every call fails with " + std::to_string(kFailure));
    }
    return nullptr;
}

void Replay::advance(Link& link) {
    link.moved = true;
    link.before = std::move(link.line);
    link.line.reset();
    link.busyGiven = 0;
}

Positions Replay::positions() {
    Positions positions;
    positions.trace = identity_;
    for (auto& [number, link] : links_) {
        if (!link.moved && !link.diverged) continue;
        LinkPosition position;
        position.diverged = link.diverged;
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
    const auto status = std::filesystem::symlink_status(std::filesystem::path(settings_.positions), ec);
    if (ec || status.type() == std::filesystem::file_type::not_found) return true;  // a fresh session
    std::ifstream in(settings_.positions, std::ios::binary);
    if (!in || std::filesystem::is_directory(status)) {
        problem = named + " cannot be opened for reading";
        return false;
    }
    std::string text;
    char chunk[4096];
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        text.append(chunk, static_cast<std::size_t>(in.gcount()));
        if (text.size() > (1u << 24)) break;
    }
    Positions positions;
    std::string reason;
    const auto refuse = [&](const std::string& why) {
        problem = named + ", " + why + "; delete it to replay from the top";
        return false;
    };
    if (!parsePositions(text, positions, reason)) return refuse(reason);
    if (!(positions.trace == identity_))
        return refuse("it belongs to another trace (of " + std::to_string(positions.trace.size) + " bytes, not " +
                      std::to_string(identity_.size) + ", or other first and last lines)");
    for (const auto& [number, position] : positions.links) {
        Link& link = linkOf(number);
        if (traceBroken_) return refuse("the trace cannot be read again");
        link.moved = true;
        link.diverged = position.diverged;
        if (position.end) {
            link.ended = true;
            continue;
        }
        // The line there must be the link's line of that number.
        link.reader->seek(position.at, position.next - 1);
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
        link.line = std::move(line);
    }
    return true;
}

bool Replay::writePositions() {
    if (settings_.positions.empty()) return true;
    const std::string text = positionsText(positions());
    std::string why;
    if (zel2host::writeAtomically(settings_.positions, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()),
                                  why))
        return true;
    positionsBroken_ = true;
    report_("zel2 simulator: the replay's position file \"" + settings_.positions +
            "\" (ZEL2_SIM_REPLAY_POS) cannot be written (" + why + "); every call fails with " + std::to_string(kFailure));
    return false;
}

uint16_t Replay::diverge(uint32_t number, Link& link, const Came& came, const std::string& difference) {
    link.diverged = true;
    std::string cameText = operationText(came.operation);
    if (came.timeout) cameText += " timeout=" + std::to_string(*came.timeout);
    if (came.record == nullptr) {
        cameText += " record=null";
    } else if (isSend(came.operation)) {
        const uint16_t length = word(came.record, 2);
        if (length > came.room) {
            cameText += " length=" + std::to_string(length);
        } else {
            const auto* bytes = static_cast<const uint8_t*>(came.record) + 4;
            const std::vector<uint8_t> request(bytes, bytes + length);
            cameText += " request=" + hexText(request.data(), request.size()) + " (" + describeRequest(request) + ")";
        }
    } else {
        cameText += " (a receive with room for " + std::to_string(replyRoom(came.record)) + " reply bytes)";
    }
    std::string where;
    std::string expected;
    if (const TraceLine* line = peek(link, number)) {
        const TraceLine* before = link.before ? &*link.before : nullptr;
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
            std::to_string(number) + " " + where + ": expected " + expected + "; came " + cameText + "; " + difference +
            "; calls on link " + std::to_string(number) + " fail with " + std::to_string(kDiverged) + " from now on");
    writePositions();
    return kDiverged;
}

uint16_t Replay::send(uint32_t number, Operation operation, std::optional<uint32_t> timeout, void* record,
                      std::size_t room) {
    std::unique_lock lock(mutex_);
    if (positionsBroken_ || traceBroken_) return kFailure;
    Link& link = linkOf(number);
    if (traceBroken_) return kFailure;
    if (link.diverged) return kDiverged;
    const Came came{operation, timeout, record, room};
    const TraceLine* next = peek(link, number);
    if (traceBroken_) return kFailure;
    if (next == nullptr) return diverge(number, link, came, "first difference: a call that the trace does not have");
    const TraceLine& line = *next;
    if (!line.send()) return diverge(number, link, came, headDifference(line, operation, timeout));
    if (std::string difference = headDifference(line, operation, timeout); !difference.empty())
        return diverge(number, link, came, difference);

    // What came, as the trace would show it.
    std::vector<uint8_t> request;
    TraceLine::Record kind = TraceLine::Record::null;
    uint16_t length = 0;
    if (record != nullptr) {
        length = word(record, 2);
        kind = length > room ? TraceLine::Record::length : TraceLine::Record::bytes;
        if (kind == TraceLine::Record::bytes) {
            const auto* bytes = static_cast<const uint8_t*>(record) + 4;
            request.assign(bytes, bytes + length);
        }
    }
    const auto fieldName = [](TraceLine::Record which) {
        return which == TraceLine::Record::bytes ? "request=" : which == TraceLine::Record::length ? "length=" : "record=null";
    };
    if (kind != line.record)
        return diverge(number, link, came,
                       std::string("first difference: the record, ") + fieldName(line.record) + " expected, " +
                           fieldName(kind) + " came");
    if (kind == TraceLine::Record::length && length != line.length)
        return diverge(number, link, came,
                       "first difference: the length, " + std::to_string(line.length) + " expected, " +
                           std::to_string(length) + " came");
    if (kind == TraceLine::Record::bytes) {
        if (std::string difference = byteDifference(line, request, "request"); !difference.empty())
            return diverge(number, link, came, difference);
    }

    // The host is on the trace: the exchange goes on as traced, with a fault
    // plan's effects on top. A send the transport refuses itself is not counted.
    const FaultEffects effects = kind == TraceLine::Record::bytes
                                     ? faults_.effects(countExchange(number, link.exchanges, link.requests, request))
                                     : FaultEffects{};
    const uint16_t tracedResult = line.result;
    // With timing the send takes its traced time, and the reply comes as
    // long after the send's start as it came in the trace.
    std::chrono::microseconds wait{0};
    const std::optional<int64_t> sendStart = line.time;
    if (settings_.timing && line.duration) wait = std::chrono::microseconds(*line.duration);
    advance(link);
    link.planned.reset();
    const TraceLine* reply = peek(link, number);
    if (reply != nullptr && !reply->send()) {
        if (settings_.timing && sendStart && reply->time && !line.duration && *reply->time > *sendStart)
            wait = std::chrono::microseconds(*reply->time - *sendStart);  // a trace of an earlier version
        if (effects.any()) link.planned = Planned{reply->number, effects, request};
    }
    uint16_t result = tracedResult;
    if (effects.sendError) {
        // The request never arrives: the traced receive that ends its exchange is passed over.
        result = *effects.sendError;
        link.planned.reset();
        if (reply != nullptr && !reply->send()) advance(link);
    }
    auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(wait);
    if (effects.delay) waited += std::chrono::milliseconds(*effects.delay);
    waited = std::min(waited, kMaxReplayWait);
    if (!writePositions()) return kFailure;
    const Wait waiter = wait_;
    lock.unlock();
    if (waiter) waiter(waited);
    return result;
}

uint16_t Replay::receive(uint32_t number, Operation operation, std::optional<uint32_t> timeout, void* record) {
    std::unique_lock lock(mutex_);
    if (positionsBroken_ || traceBroken_) return kFailure;
    Link& link = linkOf(number);
    if (traceBroken_) return kFailure;
    if (link.diverged) return kDiverged;
    const Came came{operation, timeout, record, 0};
    const TraceLine* next = peek(link, number);
    if (traceBroken_) return kFailure;
    if (next == nullptr) return diverge(number, link, came, "first difference: a call that the trace does not have");
    const TraceLine& line = *next;
    if (std::string difference = headDifference(line, operation, timeout); !difference.empty())
        return diverge(number, link, came, difference);
    const bool hostRecord = record != nullptr;
    if (line.record == TraceLine::Record::null && hostRecord)
        return diverge(number, link, came, "first difference: the record, record=null expected, a record came");
    if (line.record == TraceLine::Record::bytes && !hostRecord)
        return diverge(number, link, came, "first difference: the record, reply= expected, record=null came");

    const bool planned = link.planned && link.planned->line == line.number;
    const FaultEffects none{};
    const FaultEffects* effects = planned ? &link.planned->effects : &none;
    if (!planned) effects = nullptr;
    const uint64_t busy = effects && effects->busy ? *effects->busy : line.busy;
    if (link.busyGiven < busy) {
        ++link.busyGiven;
        return kBusy;
    }
    // With timing, the receive that ends an exchange takes its traced time.
    std::chrono::microseconds wait{0};
    if (settings_.timing && line.duration) wait = std::chrono::microseconds(*line.duration);
    uint16_t result = line.result;
    if (effects && effects->receiveError) {
        result = *effects->receiveError;
    } else if (effects && hostRecord &&
               (effects->negative || effects->status ||
                ((effects->cut || effects->echo) && line.record == TraceLine::Record::bytes))) {
        const std::vector<uint8_t>& request = link.planned->request;
        std::vector<uint8_t> reply = effects->negative ? negativeReply(*effects->negative)
                                     : effects->status ? Controller::refusal(request, *effects->status)
                                                       : line.bytes;
        if (effects->echo && reply.size() >= 4 && (reply[0] == 0x3B || reply[0] == 0x3E)) {
            reply[2] = static_cast<uint8_t>(*effects->echo);
            reply[3] = static_cast<uint8_t>(*effects->echo >> 8);
        }
        if (effects->cut && *effects->cut < reply.size()) reply.resize(*effects->cut);
        RecordAccess(record).store(reply);
        if (effects->negative || effects->status) result = kSent;
    } else if (line.record == TraceLine::Record::bytes) {
        const std::size_t room = replyRoom(record);
        if (line.bytes.size() > room)
            return diverge(number, link, came,
                           "first difference at byte " + std::to_string(room) + ": the traced reply holds " +
                               std::to_string(line.bytes.size()) + " bytes, and the host's record has room for " +
                               std::to_string(room));
        RecordAccess(record).store(line.bytes);
    }
    advance(link);
    link.planned.reset();
    if (!writePositions()) return kFailure;
    const Wait waiter = wait_;
    lock.unlock();
    if (waiter && wait.count() > 0) waiter(std::min(std::chrono::duration_cast<std::chrono::milliseconds>(wait), kMaxReplayWait));
    return result;
}

}  // namespace zelsim
