// trace show and trace diff: exchange traces (the tracer's and the
// simulator's) read in the shop's terms, and two of them compared. They read
// files only: no transport, and no call of the library, whose request codes
// and reply forms come in through its protocol table, compiled in here. The
// lines are read by the simulator's trace reader, the one the replay uses.
#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../sim/trace_reader.hpp"
#include "../src/core/protocol.hpp"
#include "families.hpp"

namespace zel2cli {
namespace {

using zelsim::TraceLine;

// The words of ZelStatusText for the two codes these commands give, without
// a call of the library.
constexpr const char* kSuccessText = "success";
// Chosen by record for any code other than ZEL_OK, so a third code given by these commands would
// need words of its own there.
constexpr const char* kLocalFileText = "local file error";

// One exchange: a send and the receive that ends it, or a receive with no
// send before it (the second half of a split exchange, or a failed receive).
struct Exchange {
    // Both pointers lead into the vector of lines the exchange was built from, so that vector must
    // outlive the exchange and must not grow meanwhile. At least one of them is set: line() and
    // link() read receive without a check when send is null.
    const TraceLine* send = nullptr;
    const TraceLine* receive = nullptr;
    std::size_t line() const { return send != nullptr ? send->number : receive->number; }
    uint32_t link() const { return send != nullptr ? send->link : receive->link; }
};

// Pairs the lines in one pass, link by link, so exchanges of different links may interleave. The
// result is ordered by the line that opens each exchange: send on 1, send on 2, receive on 2,
// receive on 1 gives two exchanges, link 1 first, both complete.
std::vector<Exchange> exchangesOf(const std::vector<TraceLine>& lines) {
    std::vector<Exchange> found;
    // Holds an index and not a pointer, because push_back may move the elements of found.
    std::map<uint32_t, std::size_t> waiting;  // link -> the exchange whose reply is still to come
    for (const TraceLine& line : lines) {
        if (line.send()) {
            found.push_back({&line, nullptr});
            // Only a send with result 0 can have a reply. A failed one also clears the link's
            // entry, or the next receive would be joined to an older request. A second good send
            // on the link replaces the entry, and the earlier exchange stays without a receive.
            if (line.result == 0) waiting[line.link] = found.size() - 1;
            else waiting.erase(line.link);
            continue;
        }
        // The first receive after a send closes the exchange, whatever its result. Another receive
        // on that link then finds nothing waiting and stands alone.
        if (const auto open = waiting.find(line.link); open != waiting.end()) {
            found[open->second].receive = &line;
            waiting.erase(open);
        } else {
            found.push_back({nullptr, &line});
        }
    }
    return found;
}

// ---- Requests and replies in the shop's terms ----------------------------------------

// Little-endian reads that give 0 past the end.
struct Bytes {
    // A reference, not a copy: the vector must outlive this reader, so it must not be made from a
    // temporary.
    const std::vector<uint8_t>& v;
    // The bounds check all the wider reads rest on. A truncated request or reply is thus still
    // described, with zeros for what it lacks.
    uint8_t u8(std::size_t at) const { return at < v.size() ? v[at] : 0; }
    // Low byte first: 2C 01 reads as 0x012C, 300.
    uint16_t u16(std::size_t at) const { return static_cast<uint16_t>(u8(at) | u8(at + 1) << 8); }
    // The upper half is widened before the shift. Left as uint16_t it would be promoted to int,
    // and a value of 0x8000 or more shifted by 16 would not fit one.
    uint32_t u32(std::size_t at) const { return u16(at) | static_cast<uint32_t>(u16(at + 2)) << 16; }
};

// The mask keeps the result at two digits whatever is passed in.
std::string hex2(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X", value & 0xFFu);
    return text;
}

// Stops at count or at the end of the bytes, whichever comes first, so a length field read from
// the trace can be passed in unchecked. Quote and backslash are escaped as well as unprintable
// bytes, which keeps the quoted text unambiguous: the bytes 41 22 42 come out as A, an escaped 22,
// B.
std::string printable(const std::vector<uint8_t>& bytes, std::size_t at, std::size_t count) {
    std::string text = "\"";
    for (std::size_t i = at; i < at + count && i < bytes.size(); ++i) {
        const uint8_t b = bytes[i];
        if (b >= 0x20 && b < 0x7F && b != '"' && b != '\\') text += static_cast<char>(b);
        else text += "\\x" + hex2(b);
    }
    return text + "\"";
}

// A generic file's designation: identifier bytes low, 0, middle, high at at,
// then the name part: a present byte, the length, the characters.
std::string designation(const std::vector<uint8_t>& bytes, std::size_t at) {
    const Bytes b{bytes};
    // Shown high, middle, low, the reverse of their order in the bytes; the 0 at at + 1 is
    // skipped.
    std::string text = "file " + hex2(b.u8(at + 3)) + " " + hex2(b.u8(at + 2)) + " " + hex2(b.u8(at));
    // The name is shown only when the present byte is exactly 1. In a request that ends before it
    // the byte reads as 0, and the identifier stands alone.
    if (b.u8(at + 8) == 1) text += " " + printable(bytes, at + 10, b.u8(at + 9));
    return text;
}

struct Request {
    // The key the summary counts by, so it must hold no numbers or names of the single request, or
    // each value would get a row of its own.
    std::string kind;  // "download segment"
    std::string text;  // "segment 3, 122 bytes"
};

// The request as the library's builders lay it out.
Request describeRequest(const std::vector<uint8_t>& bytes) {
    namespace rq = zel::request;
    namespace sv = zel::service;
    const Bytes b{bytes};
    // Needed before the switch: byte 0 of an empty request would read as 0 and be taken for a
    // code.
    if (bytes.empty()) return {"empty request", "an empty request"};
    // For requests with nothing to show beyond their name: kind and text are the same.
    const auto plain = [](const char* name) { return Request{name, name}; };
    switch (b.u8(0)) {
        case rq::kIdentification: return plain("identification");
        case rq::kStartNc: return plain("start NC");
        case rq::kStopNc: return plain("stop NC");
        case rq::kInitNc: return plain("init NC");
        case rq::kReadObjects:
        case rq::kWriteObjects: {
            // Code, 0, type, letter (0: none), first object, count, then a write's data.
            const bool read = b.u8(0) == rq::kReadObjects;
            const uint8_t letter = b.u8(3);
            std::string text = std::string(read ? "read" : "write") + " objects, type 0x" + hex2(b.u8(2));
            // A printable letter is shown as itself, any other nonzero value as hex, so control
            // bytes do not reach the terminal.
            if (letter != 0)
                text += " letter " + (letter >= 0x20 && letter < 0x7F ? std::string(1, static_cast<char>(letter))
                                                                      : "0x" + hex2(letter));
            text += ", " + std::to_string(b.u16(6)) + " from " + std::to_string(b.u16(4));
            // The bytes before a write's data: 8 with a letter, 14 without. A write of 20 bytes
            // without a letter therefore carries 6 bytes of data. One shorter than its header gets
            // no data length, since the unsigned subtraction would wrap.
            const std::size_t around = letter != 0 ? 8 : 14;
            if (!read && bytes.size() >= around) text += ", " + std::to_string(bytes.size() - around) + " bytes";
            return {read ? "read objects" : "write objects", text};
        }
        case rq::kOpenDownload:
        case rq::kOpenUpload: {
            // Both opens share one layout, and only the word differs. With the designation at 2
            // its present byte is at index 10, so a request of 10 bytes or fewer cannot hold one
            // and is read as a numbered program. An identifier of 0x0200007B is shown as program
            // 123.
            const std::string kind = b.u8(0) == rq::kOpenDownload ? "open download" : "open upload";
            // A numbered program: the identifier's low 24 bits; its top byte names the kind of file.
            if (bytes.size() <= 10) return {kind, kind + ", program " + std::to_string(b.u32(2) & 0xFFFFFF)};
            return {kind, kind + ", " + designation(bytes, 2)};
        }
        case rq::kDownloadSegment:
            // Number and count are taken from the segment's header fields. The count is what the
            // request states, not a measure of the bytes that follow it.
            return {"download segment", "segment " + std::to_string(b.u16(zel::kSegmentNumberAt)) + ", " +
                                            std::to_string(b.u16(zel::kSegmentCountAt)) + " bytes"};
        case rq::kCloseDownload: return plain("close download");
        case rq::kUploadSegment:
            return {"upload segment", "upload segment " + std::to_string(b.u16(zel::kSegmentNumberAt))};
        case rq::kCloseUpload: return plain("close upload");
        // The one case that leaves the switch: services share this first byte and are told apart
        // below by the second and third.
        case rq::kService: break;
        default: return {"unknown request", "unknown request " + hex2(b.u8(0))};
    }
    // The services: F5 0 SERVICE, F5 SERVICE (blocks, reservation), F5 06 53 (ladder list).
    switch (b.u8(1)) {
        case sv::kReadBlock:
            // The block number is two 16-bit words, the low one first: words 1 and 1 give block
            // 65537. The upper one is widened before its shift.
            return {"read block", "read block " + std::to_string(b.u16(6) | static_cast<uint32_t>(b.u16(8)) << 16) +
                                      " of program " + std::to_string(b.u32(2))};
        case sv::kWriteBlock:
            // The new text starts at byte 12 and its length is at 10. A length that runs past the
            // request is cut by printable.
            return {"write block", "write block " + std::to_string(b.u16(6) | static_cast<uint32_t>(b.u16(8)) << 16) +
                                       " of program " + std::to_string(b.u32(2)) + ", " +
                                       printable(bytes, 12, b.u16(10))};
        case sv::kReserveMemory: return {"reserve memory", "reserve memory, " + std::to_string(b.u32(2)) + " bytes"};
        case zel::kLadderListSelector:
            // The selector alone does not settle it: with another third byte the request falls
            // through to the unknown service text.
            if (b.u8(2) == sv::kLadderList)
                return {"ladder list", "ladder list, " + std::to_string(b.u8(3)) + " variables"};
            break;
        case 0:
            switch (b.u8(2)) {
                case sv::kDeleteFile:
                    // Three bytes of code and a four-byte number make 7, so anything longer is
                    // read as a generic file's designation, here starting at 3.
                    return {"delete", bytes.size() <= 7 ? "delete program " + std::to_string(b.u32(3))
                                                        : "delete " + designation(bytes, 3)};
                case sv::kMemoryFree: return plain("free memory");
                case sv::kOpenDirectory:
                    return {"open directory", "open directory from program " + std::to_string(b.u32(3))};
                case sv::kNextDirectory: return plain("next directory entries");
                case sv::kCloseDirectory: return plain("close directory");
                case sv::kStopPlc: return plain("stop PLC");
                case sv::kInitPlc: return plain("init PLC");
                case sv::kStartPlc: return plain("start PLC");
                case sv::kRestitution: return plain("restitution");
                default: break;
            }
            break;
        default: break;
    }
    // Reached by each service that no case above returned for. Bytes the request lacks print as
    // 00.
    return {"unknown request", "unknown service request " + hex2(b.u8(0)) + " " + hex2(b.u8(1)) + " " + hex2(b.u8(2))};
}

// Filled from the command line. diff offers only --sim, so the other two stay false there. The
// JSON form takes no notice of hex, because lineJson gives the bytes anyway.
struct Options {
    bool sim = false;
    bool hex = false;
    bool summary = false;
};

// With --sim, the simulator's meaning of a status or a failure code (the tool's one table), else empty.
std::string meaningOf(unsigned code, const Options& options) {
    // Callers test for the empty string and then leave the meaning out of their text, which is how
    // output without --sim stays free of the simulator's terms.
    return options.sim ? simulatorMeaning(code) : std::string();
}

std::string controllerStatus(unsigned status, const Options& options) {
    std::string text = "controller status " + std::to_string(status);
    if (const std::string meaning = meaningOf(status, options); !meaning.empty()) text += " (" + meaning + ")";
    return text;
}

// Gives the code in decimal and in hex, since the high byte is easier to see in the latter: 15360
// is shown as 15360 (0x3C00).
std::string transportResult(unsigned result, const Options& options) {
    char text[32];
    std::snprintf(text, sizeof text, "%u (0x%04X)", result, result);
    std::string shown = text;
    if (const std::string meaning = meaningOf(result, options); !meaning.empty()) shown += ", " + meaning;
    return shown;
}

struct Outcome {
    std::string text;                   // "refused, controller status 36"
    // Left empty when no status byte was read, which is different from a status of 0. The JSON
    // then has no controller_status key.
    std::optional<unsigned> status;     // the controller's status byte, when the reply carries one
    // Set only by an answer of the controller. Failed sends and receives, missing replies and
    // requests to repeat a segment leave it false, so they do not count among the summary's
    // refusals.
    bool refused = false;
    std::string meaning;                // with --sim, the simulator's meaning of the status or failure code
};

// The reply's status byte: services answer F5 0 STATUS, the block services
// F5 STATUS, a negative reply FD STATUS STATUS, everything else CODE STATUS.
Outcome describeOutcome(const Exchange& exchange, const Options& options) {
    // The checks follow the course of an exchange: the send, the presence of a receive, its
    // result, its record, and only then the reply's bytes. Each later step relies on the earlier
    // ones having passed.
    if (exchange.send != nullptr && exchange.send->result != 0)
        return {"send failed, transport result " + transportResult(exchange.send->result, options), std::nullopt, false,
                meaningOf(exchange.send->result, options)};
    if (exchange.receive == nullptr) return {"no reply in the trace", std::nullopt, false, {}};
    const TraceLine& receive = *exchange.receive;
    if (receive.result != 0)
        return {"receive failed, transport result " + transportResult(receive.result, options), std::nullopt, false,
                meaningOf(receive.result, options)};
    if (receive.record == TraceLine::Record::null) return {"received into no record", std::nullopt, false, {}};
    const std::vector<uint8_t>& reply = receive.bytes;
    const Bytes b{reply};
    if (reply.empty()) return {"empty reply", std::nullopt, false, {}};
    // Decided by the first byte alone, before the request is looked at: a negative reply counts as
    // refused whatever status it carries.
    if (b.u8(0) == zel::kNegativeReply)
        return {"negative, " + controllerStatus(b.u8(1), options), b.u8(1), true, meaningOf(b.u8(1), options)};
    // Gives the reference below something to bind to for a receive without a send. It must be a
    // named object that lives as long as that reference.
    const std::vector<uint8_t> none;
    const std::vector<uint8_t>& request = exchange.send != nullptr ? exchange.send->bytes : none;
    // The reply's first byte is the same for all services, so only the request tells whether its
    // status sits at 1 or at 2. A receive without its send is therefore read as an ordinary
    // service reply.
    const bool block = b.u8(0) == zel::request::kService && request.size() > 1 &&
                       (request[1] == zel::service::kReadBlock || request[1] == zel::service::kWriteBlock);
    // Example: F5 00 24 answering a delete has its status at index 2, and F5 24 answering a block
    // read has it at index 1; both are status 36.
    const std::size_t at = b.u8(0) == zel::request::kService && !block ? 2 : 1;
    // Too short to hold the status byte. Only the length is reported, as neither accepted nor
    // refused.
    if (reply.size() <= at) return {"reply of " + std::to_string(reply.size()) + " bytes", std::nullopt, false, {}};
    const unsigned status = reply[at];
    // Must come before the general tests: ZEL_LAST_SEGMENT is a nonzero status that means success
    // and would otherwise be shown as a refusal. The header's length is checked because number and
    // count are read from it.
    if (b.u8(0) == zel::request::kUploadSegment && reply.size() >= zel::kSegmentHeader &&
        (status == 0 || status == ZEL_LAST_SEGMENT)) {
        const std::string segment = "segment " + std::to_string(b.u16(zel::kSegmentNumberAt)) + ", " +
                                    std::to_string(b.u16(zel::kSegmentCountAt)) + " bytes";
        return {status == 0 ? segment : "last " + segment, status, false, {}};
    }
    if (status == 0) return {"accepted", status, false, {}};
    // A request to send the segment again is part of a normal download, so it is worded apart and
    // not marked as refused.
    if (b.u8(0) == zel::request::kDownloadSegment && status == ZEL_REPEAT_SEGMENT)
        return {"asked again, " + controllerStatus(status, options), status, false, meaningOf(status, options)};
    return {"refused, " + controllerStatus(status, options), status, true, meaningOf(status, options)};
}

Request requestOf(const Exchange& exchange) {
    // A receive on its own has no request to describe. It still gets a kind, so the summary counts
    // it in a row of its own.
    if (exchange.send == nullptr) return {"receive", "receive"};
    switch (exchange.send->record) {
        case TraceLine::Record::bytes: return describeRequest(exchange.send->bytes);
        // The trace line holds only a length here, no bytes, so there is nothing to pass to
        // describeRequest.
        case TraceLine::Record::length:
            return {"request beyond its room",
                    "a request of " + std::to_string(exchange.send->length) + " bytes, beyond its operation's room"};
        default: return {"no record", "a send of no record"};
    }
}

// Needs both halves of the exchange and a time on each. Otherwise there is no value, rather than
// 0, and the exchange is left out of the slowest ones.
std::optional<double> milliseconds(const Exchange& exchange) {
    if (exchange.send == nullptr || exchange.receive == nullptr || !exchange.send->time || !exchange.receive->time)
        return std::nullopt;
    // A difference of 1250 between the two times gives 1.25 ms.
    return static_cast<double>(*exchange.receive->time - *exchange.send->time) / 1000.0;
}

std::string millisecondsText(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f ms", value);
    return text;
}

// One line per exchange: "link 5  segment 3, 122 bytes  -> refused, controller status 36".
std::string exchangeText(const Exchange& exchange, const Options& options) {
    // The text has no newline at its end; callers add it. With --hex the trace lines follow,
    // indented below, the send before the receive.
    std::string text = "link " + std::to_string(exchange.link()) + "  " + requestOf(exchange).text + "  -> " +
                       describeOutcome(exchange, options).text;
    if (const auto time = milliseconds(exchange)) text += "  [" + millisecondsText(*time) + "]";
    if (options.hex) {
        for (const TraceLine* line : {exchange.send, exchange.receive})
            if (line != nullptr) text += "\n    line " + std::to_string(line->number) + ": " + line->text();
    }
    return text;
}

Json lineJson(const TraceLine& line) {
    Json out;
    out["line"] = line.number;
    // The time goes out as the trace wrote it. Like timeout, its key is absent when the line has
    // none.
    if (!line.timeText.empty()) out["time"] = line.timeText;
    out["op"] = static_cast<unsigned>(line.operation);
    if (line.timeout) out["timeout"] = *line.timeout;
    if (!line.send()) out["busy"] = line.busy;
    // The kind of record decides which keys appear. The hex key is named by direction, and a line
    // without a record adds no key at all.
    switch (line.record) {
        case TraceLine::Record::bytes:
            out[line.send() ? "request_hex" : "reply_hex"] = zelsim::hexText(line.bytes.data(), line.bytes.size());
            out["bytes"] = line.bytes.size();
            break;
        case TraceLine::Record::length: out["length"] = line.length; break;
        case TraceLine::Record::null: out["record_null"] = true; break;
        case TraceLine::Record::none: break;
    }
    out["result"] = line.result;
    return out;
}

// Uses the same requestOf and describeOutcome as the printed form, so a change of wording there
// shows in both. Optional parts are left out and not written as null.
Json exchangeJson(const Exchange& exchange, const Options& options) {
    const Request request = requestOf(exchange);
    const Outcome outcome = describeOutcome(exchange, options);
    Json out;
    out["link"] = exchange.link();
    out["line"] = exchange.line();
    out["kind"] = request.kind;
    out["request"] = request.text;
    out["outcome"] = outcome.text;
    if (outcome.status) out["controller_status"] = *outcome.status;
    if (!outcome.meaning.empty()) out["simulator_meaning"] = outcome.meaning;
    out["refused"] = outcome.refused;
    if (exchange.send != nullptr) out["send"] = lineJson(*exchange.send);
    if (exchange.receive != nullptr) out["receive"] = lineJson(*exchange.receive);
    if (const auto time = milliseconds(exchange)) out["duration_ms"] = *time;
    return out;
}

// ---- The summary ----------------------------------------------------------------------

struct LinkSummary {
    // An ordered map, so the kinds are listed alphabetically and in the same order on each run.
    std::map<std::string, uint64_t> kinds;
    uint64_t exchanges = 0, sent = 0, received = 0, refusals = 0, busy = 0;
    // Duration in milliseconds and the exchange it belongs to. The pointers lead into the vector
    // given to summarise, which must stay alive and unchanged while the summary is used.
    std::vector<std::pair<double, const Exchange*>> timed;
};

constexpr std::size_t kSlowest = 3;

// Goes over the exchanges once and adds each to its link, then trims the timed lists. The map's
// order makes the output run by ascending link number.
std::map<uint32_t, LinkSummary> summarise(const std::vector<Exchange>& exchanges, const Options& options) {
    std::map<uint32_t, LinkSummary> links;
    for (const Exchange& exchange : exchanges) {
        LinkSummary& link = links[exchange.link()];
        ++link.exchanges;
        ++link.kinds[requestOf(exchange).kind];
        // Counts the bytes the trace line holds, whether or not the send succeeded.
        if (exchange.send != nullptr) link.sent += exchange.send->bytes.size();
        if (exchange.receive != nullptr) {
            link.received += exchange.receive->bytes.size();
            link.busy += exchange.receive->busy;
        }
        // The bool adds 0 or 1. The options affect only the wording of the outcome, not this
        // count.
        link.refusals += describeOutcome(exchange, options).refused;
        if (const auto time = milliseconds(exchange)) link.timed.emplace_back(*time, &exchange);
    }
    for (auto& [number, link] : links) {
        // Longest first. The stable sort keeps exchanges of equal duration in trace order, so the
        // same trace gives the same three.
        std::stable_sort(link.timed.begin(), link.timed.end(),
                         [](const auto& a, const auto& b) { return a.first > b.first; });
        if (link.timed.size() > kSlowest) link.timed.resize(kSlowest);
    }
    return links;
}

// ---- Output ---------------------------------------------------------------------------

struct Loaded {
    std::vector<TraceLine> lines;
    // Also the sign of failure: callers test this string, not lines, before they go on.
    std::string problem;  // "FILE, line 3: ...", when it does not read
};

Loaded load(const std::string& file) {
    Loaded loaded;
    zelsim::TraceProblem problem;
    // On failure the reader fills problem. A line of 0 there means that the trouble is not tied to
    // one line, so the message names the file only.
    auto lines = zelsim::readTraceFile(file, problem);
    if (lines) loaded.lines = std::move(*lines);
    else if (problem.line == 0) loaded.problem = "the trace \"" + file + "\" " + problem.reason;
    else loaded.problem = "the trace \"" + file + "\", line " + std::to_string(problem.line) + ": " + problem.reason;
    return loaded;
}

// The command's one record, as every command's (docs/zel2-record.schema.json).
void record(const Context& c, const std::string& command, unsigned code, const std::string& detail, const Json& data) {
    // A failure to read passes through here too, so a caller that asked for JSON gets a record on
    // standard output in either case. The detail key is present only when there is something to
    // say.
    Json out;
    out["command"] = command;
    out["args"] = withExactNames(c.args);
    out["code"] = code;
    out["status"] = code == ZEL_OK ? kSuccessText : kLocalFileText;
    if (!detail.empty()) out["detail"] = detail;
    out["data"] = withExactNames(data);
    writeJson(stdout, out);
}

// A trace that does not read: exit as given (1 for show, 2 for diff).
int unreadable(const Context& c, const std::string& command, const std::string& problem, int exit) {
    // In the printed form the message goes to standard error and leaves standard output empty. The
    // exit code is handed back unchanged so that callers can return this call directly.
    if (c.json) record(c, command, ZEL_ERR_LOCAL_FILE, problem, Json::object());
    else std::fprintf(stderr, "zel2: %s: %s\n", command.c_str(), problem.c_str());
    return exit;
}

int show(const Context& c, const std::string& file, const Options& options) {
    // loaded, exchanges and links must stay in this scope together: the exchanges point into the
    // lines, and the summary points into the exchanges.
    const Loaded loaded = load(file);
    if (!loaded.problem.empty()) return unreadable(c, "trace show", loaded.problem, kCallFailed);
    const std::vector<Exchange> exchanges = exchangesOf(loaded.lines);
    const auto links = summarise(exchanges, options);
    // In JSON the summary is added to the full list of exchanges; in the printed form below it
    // replaces the list. Refusals found in the trace do not change the exit code.
    if (c.json) {
        Json data;
        data["file"] = file;
        // Set up front so that a trace without exchanges gives an empty array and not a missing
        // key.
        data["exchanges"] = Json::array();
        for (const Exchange& exchange : exchanges) data["exchanges"].push_back(exchangeJson(exchange, options));
        if (options.summary) {
            data["summary"] = Json::array();
            for (const auto& [number, link] : links) {
                Json entry;
                entry["link"] = number;
                entry["exchanges"] = link.exchanges;
                entry["kinds"] = Json::object();
                for (const auto& [kind, count] : link.kinds) entry["kinds"][kind] = count;
                entry["bytes_sent"] = link.sent;
                entry["bytes_received"] = link.received;
                entry["refusals"] = link.refusals;
                entry["busy"] = link.busy;
                entry["slowest"] = Json::array();
                for (const auto& [time, exchange] : link.timed)
                    entry["slowest"].push_back({{"line", exchange->line()}, {"request", requestOf(*exchange).text},
                                                {"duration_ms", time}});
                data["summary"].push_back(entry);
            }
        }
        record(c, "trace show", ZEL_OK, "", data);
        return kSuccess;
    }
    if (!options.summary) {
        for (const Exchange& exchange : exchanges) std::printf("%s\n", exchangeText(exchange, options).c_str());
        return kSuccess;
    }
    for (const auto& [number, link] : links) {
        // The casts match the format letters, because the type behind uint64_t differs between
        // platforms.
        std::printf("link %u: %llu exchanges\n", static_cast<unsigned>(number),
                    static_cast<unsigned long long>(link.exchanges));
        for (const auto& [kind, count] : link.kinds)
            std::printf("  %-24s %llu\n", kind.c_str(), static_cast<unsigned long long>(count));
        std::printf("  bytes sent %llu, received %llu; refusals %llu; busy answers %llu\n",
                    static_cast<unsigned long long>(link.sent), static_cast<unsigned long long>(link.received),
                    static_cast<unsigned long long>(link.refusals), static_cast<unsigned long long>(link.busy));
        for (const auto& [time, exchange] : link.timed)
            std::printf("  slow: line %zu, %s, %s\n", exchange->line(), requestOf(*exchange).text.c_str(),
                        millisecondsText(time).c_str());
    }
    return kSuccess;
}

// The lines of an exchange as compared: everything but time=.
std::string compared(const Exchange& exchange) {
    // The newline keeps the two halves apart, so a lone send never equals a lone receive. A
    // missing half counts as empty text.
    return (exchange.send != nullptr ? exchange.send->text() : "") + "\n" +
           (exchange.receive != nullptr ? exchange.receive->text() : "");
}

// Where two exchanges first part: a byte of the request or the reply, or another field.
std::string firstDifference(const Exchange& a, const Exchange& b) {
    // Send before receive: when both differ, the request is reported, as the reply's difference
    // may only follow from it.
    const std::pair<const TraceLine*, const TraceLine*> pairs[] = {{a.send, b.send}, {a.receive, b.receive}};
    for (const auto& [left, right] : pairs) {
        if (left == nullptr && right == nullptr) continue;
        // One side lacks this half. Comparing the pointers tells which pair the loop is at, since
        // no line is both the send and the receive of an exchange.
        if (left == nullptr || right == nullptr)
            return std::string(left == nullptr ? "A" : "B") + " has no " + (a.send == left && b.send == right ? "send" : "receive");
        if (left->text() == right->text()) continue;
        // The byte form is used only when both lines hold bytes and these differ. If the bytes
        // match and, say, the result does not, the whole lines are quoted further down.
        if (left->record == TraceLine::Record::bytes && right->record == TraceLine::Record::bytes &&
            left->bytes != right->bytes) {
            // Counts from 0 and stops at the first mismatch or at the end of the shorter record.
            // F5 00 02 against F5 00 stops at byte 2 and reads 02 in A, none in B.
            std::size_t at = 0;
            while (at < left->bytes.size() && at < right->bytes.size() && left->bytes[at] == right->bytes[at]) ++at;
            const auto byte = [at](const TraceLine& line) {
                return at < line.bytes.size() ? hex2(line.bytes[at]) : std::string("none");
            };
            return std::string("the ") + (left->send() ? "request" : "reply") + " at byte " + std::to_string(at) + ": " +
                   byte(*left) + " in A, " + byte(*right) + " in B";
        }
        return "line " + std::to_string(left->number) + " of A, " + left->text() + ", and line " +
               std::to_string(right->number) + " of B, " + right->text();
    }
    return {};
}

// Compares the exchanges of each link in order and reports the first that differs on each. How the
// links interleave plays no part: two traces with the same exchanges per link are equal even if
// the links took turns differently.
int diff(const Context& c, const std::string& first, const std::string& second, const Options& options) {
    const Loaded a = load(first), b = load(second);
    // A is checked first, and only the first problem is reported. The exit is kUsage because
    // kCallFailed already means that the traces differ.
    for (const Loaded* loaded : {&a, &b})
        if (!loaded->problem.empty()) return unreadable(c, "trace diff", loaded->problem, kUsage);
    // The lists hold copies of the exchanges, but the copies still point into the lines of a and
    // b. A link found in only one trace gets an empty list for the other.
    std::map<uint32_t, std::pair<std::vector<Exchange>, std::vector<Exchange>>> links;
    const std::vector<Exchange> inA = exchangesOf(a.lines), inB = exchangesOf(b.lines);
    for (const Exchange& exchange : inA) links[exchange.link()].first.push_back(exchange);
    for (const Exchange& exchange : inB) links[exchange.link()].second.push_back(exchange);

    Json differences = Json::array();
    std::string text;
    // Describes one trace's exchange at i, or says that it has ended. With 4 exchanges in A and 3
    // in B, all three alike, i is 3: exchange 4 is reported and B has nothing more.
    const auto side = [&](const char* name, const std::vector<Exchange>& list, std::size_t i) {
        if (i >= list.size())
            return std::string("  ") + name + ": nothing more (" + std::to_string(list.size()) + " exchanges)\n";
        return std::string("  ") + name + " line " + std::to_string(list[i].line()) + ": " +
               exchangeText(list[i], options) + "\n";
    };
    for (const auto& [number, pair] : links) {
        const auto& [left, right] = pair;
        std::size_t i = 0;
        while (i < left.size() && i < right.size() && compared(left[i]) == compared(right[i])) ++i;
        // Both lists used up together means that the link is equal. Either one ending early counts
        // as a difference.
        if (i == left.size() && i == right.size()) continue;
        text += "link " + std::to_string(number) + ": exchange " + std::to_string(i + 1) + " differs\n" +
                side("A", left, i) + side("B", right, i);
        std::string difference;
        // Both sides must have an exchange at i here. When one trace has ended there is no pair to
        // compare, and first_difference is left out of the JSON.
        if (i < left.size() && i < right.size()) {
            difference = firstDifference(left[i], right[i]);
            text += "  first difference: " + difference + "\n";
        }
        Json entry;
        entry["link"] = number;
        entry["exchange"] = i + 1;
        // null marks the trace that has no exchange at this position.
        entry["a"] = i < left.size() ? exchangeJson(left[i], options) : Json(nullptr);
        entry["b"] = i < right.size() ? exchangeJson(right[i], options) : Json(nullptr);
        if (!difference.empty()) entry["first_difference"] = difference;
        differences.push_back(entry);
    }
    const bool equal = differences.empty();
    if (c.json) {
        Json data;
        data["files"] = Json::array({first, second});
        data["equal"] = equal;
        data["differences"] = differences;
        // The record's code is ZEL_OK even when the traces differ, because the comparison itself
        // succeeded. The equal field and the exit code carry the result.
        record(c, "trace diff", ZEL_OK, "", data);
    } else if (equal) {
        // A's count serves for both, since equal traces have the same number of exchanges on each
        // link.
        std::printf("the traces are equal: %zu exchanges on %zu links\n", inA.size(), links.size());
    } else {
        std::printf("%s", text.c_str());
    }
    return equal ? kSuccess : kCallFailed;
}

}  // namespace

void addTraceCommands(CLI::App& app, Context& c) {
    CLI::App* trace = app.add_subcommand("trace", "read and compare exchange traces (no transport needed)")
                          ->group("Traces")
                          ->require_subcommand(1);
    // Shared with the callback, which copies the pointers: the values are filled in when the
    // command line is parsed, after this function has returned, so plain locals would be gone by
    // then.
    auto options = std::make_shared<Options>();
    auto file = std::make_shared<std::string>();
    CLI::App* showCommand =
        trace->add_subcommand("show", "print a trace one exchange per line, in the shop's terms");
    showCommand->add_option("FILE", *file, "the trace, as the tracer or the simulator wrote it")->required();
    showCommand->add_flag("--sim", options->sim, "add the simulator's meanings of statuses and codes");
    showCommand->add_flag("--hex", options->hex, "add each exchange's trace lines, with the raw bytes");
    showCommand->add_flag("--summary", options->summary,
                          "count per link: exchanges per request kind, bytes each way, refusals, busy answers, and "
                          "with times the slowest exchanges");
    details(showCommand, "A trace that does not read gives its line and the reason, and exit 1.");
    // c is captured by reference and must outlive the parsing of app. The exit code is left in it,
    // as the callback returns nothing.
    showCommand->callback([&c, options, file] { c.exitCode = show(c, *file, *options); });

    auto first = std::make_shared<std::string>();
    auto second = std::make_shared<std::string>();
    // An Options apart from show's, so a flag given to one command cannot reach the other.
    auto diffOptions = std::make_shared<Options>();
    CLI::App* diffCommand = trace->add_subcommand("diff", "compare two traces link by link, time= aside");
    diffCommand->add_option("A", *first, "the first trace, such as a recording")->required();
    diffCommand->add_option("B", *second, "the second trace, such as a replay's")->required();
    diffCommand->add_flag("--sim", diffOptions->sim, "add the simulator's meanings of statuses and codes");
    details(diffCommand, "Shows, for each link, the first exchange that differs, with its line numbers. Exit 0 "
                         "when the traces are equal, 1 when they differ, 2 for a trace that does not read or a "
                         "wrong command line.");
    diffCommand->callback([&c, first, second, diffOptions] { c.exitCode = diff(c, *first, *second, *diffOptions); });
}

}  // namespace zel2cli
