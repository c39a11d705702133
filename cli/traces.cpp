// trace show, trace diff, trace replay and trace status: exchange traces
// (the tracer's and the simulator's) read in the shop's terms, compared, and
// replayed. They read files a line at a time, so that a trace of any size
// reads in the memory of a few lines: no transport, and no call of the
// library, whose request codes and reply forms come in through its protocol
// table, compiled in here. The lines are read by the simulator's trace
// reader, the one the replay uses.
#include "traces.hpp"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "local_files.hpp"
#include "../sim/trace_reader.hpp"
#include "../src/core/protocol.hpp"
#include "families.hpp"
#include "trace_decode.hpp"

namespace zel2cli {
namespace {

using zelsim::TraceLine;

// The words of ZelStatusText for the two codes these commands give, without
// a call of the library.
constexpr const char* kSuccessText = "success";
constexpr const char* kLocalFileText = "local file error";

// One exchange: a send and the receive that ends it, or a receive with no
// send before it (the second half of a split exchange, or a failed receive).
// A process line stands alone.
struct Exchange {
    std::optional<TraceLine> sendLine, receiveLine, processLine;
    const TraceLine* send = nullptr;
    const TraceLine* receive = nullptr;
    Exchange() = default;
    Exchange(const Exchange& other) { *this = other; }
    Exchange& operator=(const Exchange& other) {
        sendLine = other.sendLine;
        receiveLine = other.receiveLine;
        processLine = other.processLine;
        bind();
        return *this;
    }
    void bind() {
        send = sendLine ? &*sendLine : nullptr;
        receive = receiveLine ? &*receiveLine : nullptr;
    }
    bool process() const { return processLine.has_value(); }
    std::size_t line() const {
        return processLine ? processLine->number : send != nullptr ? send->number : receive->number;
    }
    uint32_t link() const { return send != nullptr ? send->link : receive != nullptr ? receive->link : 0; }
};

// The exchanges of a trace in the order they began, a line at a time. An
// exchange waits for its reply until the link's next send; the ones begun
// after it wait with it, at most kHeld of them, so memory stays bounded.
class Exchanges {
public:
    static constexpr std::size_t kHeld = 4096;

    bool open(const std::string& file, std::string& problem) {
        zelsim::TraceProblem read;
        if (!reader_.open(file == "-" ? std::filesystem::path("-") : localPath(file), read)) {
            problem = "the trace \"" + file + "\" " + read.reason;
            return false;
        }
        name_ = file;
        return true;
    }
    // The next exchange, or false at the end (problem() set when a line did not read).
    bool next(Exchange& out) {
        while (true) {
            if (!held_.empty() && (done_ || ready(held_.front()) || held_.size() > kHeld)) {
                out = std::move(held_.front().exchange);
                out.bind();
                if (const auto found = waiting_.find(out.link());
                    found != waiting_.end() && found->second == held_.front().serial)
                    waiting_.erase(found);
                held_.pop_front();
                ++first_;
                return true;
            }
            if (done_) return false;
            TraceLine line;
            if (!reader_.next(line)) {
                done_ = true;
                if (reader_.failed()) {
                    const auto& p = reader_.problem();
                    problem_ = "the trace \"" + name_ + "\"" +
                               (p.line == 0 ? " " + p.reason : ", line " + std::to_string(p.line) + ": " + p.reason);
                    held_.clear();
                    return false;
                }
                continue;
            }
            take(std::move(line));
        }
    }
    const std::string& problem() const { return problem_; }

private:
    struct Held {
        uint64_t serial;
        Exchange exchange;
        bool complete;
    };
    bool ready(const Held& held) const { return held.complete; }
    Held* find(uint64_t serial) {
        if (serial < first_ || serial - first_ >= held_.size()) return nullptr;
        return &held_[static_cast<std::size_t>(serial - first_)];
    }
    void take(TraceLine line) {
        if (line.process) {
            Exchange exchange;
            exchange.processLine = std::move(line);
            held_.push_back({next_++, std::move(exchange), true});
            return;
        }
        const uint32_t link = line.link;
        if (line.send()) {
            // A new exchange: whatever waited on the link gets no reply.
            if (const auto found = waiting_.find(link); found != waiting_.end()) {
                if (Held* held = find(found->second)) held->complete = true;
                waiting_.erase(found);
            }
            const bool waits = line.result == 0;
            Exchange exchange;
            exchange.sendLine = std::move(line);
            if (waits) waiting_[link] = next_;
            held_.push_back({next_++, std::move(exchange), !waits});
            return;
        }
        if (const auto found = waiting_.find(link); found != waiting_.end()) {
            if (Held* held = find(found->second)) {
                held->exchange.receiveLine = std::move(line);
                held->complete = true;
                waiting_.erase(found);
                return;
            }
            waiting_.erase(found);
        }
        Exchange exchange;
        exchange.receiveLine = std::move(line);
        held_.push_back({next_++, std::move(exchange), true});
    }

    zelsim::TraceFile reader_;
    std::string name_;
    std::deque<Held> held_;
    std::map<uint32_t, uint64_t> waiting_;  // link -> the serial of the exchange whose reply is still to come
    uint64_t first_ = 0, next_ = 0;         // serials of held_.front() and of the next exchange
    bool done_ = false;
    std::string problem_;
};

// ---- Requests and replies in the shop's terms ----------------------------------------

struct Options {
    bool sim = false;
    bool hex = false;
    bool summary = false;
    // Filters of trace show.
    std::optional<uint32_t> link;
    std::string kind;                    // a request kind, or download, upload, refusals, failures
    std::string lines;                   // A-B
    std::string from, to;                // times, as time= writes them (a prefix serves)
};

// With --sim, the simulator's meaning of a status or a failure code (the tool's one table), else empty.
std::string meaningOf(unsigned code, const Options& options) {
    return options.sim ? simulatorMeaning(code) : std::string();
}

std::string controllerStatus(unsigned status, const Options& options) {
    std::string text = "controller status " + std::to_string(status);
    if (const std::string meaning = meaningOf(status, options); !meaning.empty()) text += " (" + meaning + ")";
    return text;
}

std::string transportResult(unsigned result, const Options& options) {
    char text[32];
    std::snprintf(text, sizeof text, "%u (0x%04X)", result, result);
    std::string shown = text;
    if (const std::string meaning = meaningOf(result, options); !meaning.empty()) shown += ", " + meaning;
    return shown;
}

struct Outcome {
    std::string text;                   // "refused, controller status 36"
    std::optional<unsigned> status;     // the controller's status byte, when the reply carries one
    bool refused = false;
    std::string meaning;                // with --sim, the simulator's meaning of the status or failure code
};

// The reply's status byte: services answer F5 0 STATUS, the block services
// F5 STATUS, a negative reply FD STATUS STATUS, everything else CODE STATUS.
Outcome describeOutcome(const Exchange& exchange, const Options& options) {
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
    if (b.u8(0) == zel::kNegativeReply)
        return {"negative, " + controllerStatus(b.u8(1), options), b.u8(1), true, meaningOf(b.u8(1), options)};
    const std::vector<uint8_t> none;
    const std::vector<uint8_t>& request = exchange.send != nullptr ? exchange.send->bytes : none;
    const bool block = b.u8(0) == zel::request::kService && request.size() > 1 &&
                       (request[1] == zel::service::kReadBlock || request[1] == zel::service::kWriteBlock);
    const std::size_t at = b.u8(0) == zel::request::kService && !block ? 2 : 1;
    if (reply.size() <= at) return {"reply of " + std::to_string(reply.size()) + " bytes", std::nullopt, false, {}};
    const unsigned status = reply[at];
    if (b.u8(0) == zel::request::kUploadSegment && reply.size() >= zel::kSegmentHeader &&
        (status == 0 || status == ZEL_LAST_SEGMENT)) {
        const std::string segment = "segment " + std::to_string(b.u16(zel::kSegmentNumberAt)) + ", " +
                                    std::to_string(b.u16(zel::kSegmentCountAt)) + " bytes";
        return {status == 0 ? segment : "last " + segment, status, false, {}};
    }
    if (status == 0) return {"accepted", status, false, {}};
    if (b.u8(0) == zel::request::kDownloadSegment && status == ZEL_REPEAT_SEGMENT)
        return {"asked again, " + controllerStatus(status, options), status, false, meaningOf(status, options)};
    return {"refused, " + controllerStatus(status, options), status, true, meaningOf(status, options)};
}

Request requestOf(const Exchange& exchange) {
    if (exchange.send == nullptr) return {"receive", "receive"};
    switch (exchange.send->record) {
        case TraceLine::Record::bytes: return describeRequest(exchange.send->bytes);
        case TraceLine::Record::length:
            return {"request beyond its room",
                    "a request of " + std::to_string(exchange.send->length) + " bytes, beyond its operation's room"};
        default: return {"no record", "a send of no record"};
    }
}

// How long an exchange took, from its send's start to its reply's end;
// negative when the clock went backwards between the two.
std::optional<double> milliseconds(const Exchange& exchange) {
    if (exchange.process()) return std::nullopt;
    if (exchange.send == nullptr || exchange.receive == nullptr) {
        const TraceLine* only = exchange.send != nullptr ? exchange.send : exchange.receive;
        if (only != nullptr && only->duration) return static_cast<double>(*only->duration) / 1000.0;
        return std::nullopt;
    }
    if (!exchange.send->time || !exchange.receive->time) return std::nullopt;
    return static_cast<double>(*exchange.receive->end() - *exchange.send->time) / 1000.0;
}

std::string millisecondsText(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f ms", value);
    return text;
}

// Said once per command: a clock that went backwards within an exchange.
bool clockWarned = false;
void warnClock(const Exchange& exchange) {
    if (clockWarned) return;
    clockWarned = true;
    std::fprintf(stderr, "zel2: warning: the clock went backwards within the exchange at line %zu (the system's time "
                         "was set back): its time is not a duration\n", exchange.line());
}

// One line per exchange: "link 5  segment 3, 122 bytes  -> refused, controller status 36".
std::string exchangeText(const Exchange& exchange, const Options& options) {
    if (exchange.process()) {
        const TraceLine& line = *exchange.processLine;
        return "process " + std::to_string(line.pid) + " " + line.exe +
               (line.timeText.empty() ? "" : " began at " + line.timeText);
    }
    std::string text = "link " + std::to_string(exchange.link()) + "  " + requestOf(exchange).text + "  -> " +
                       describeOutcome(exchange, options).text;
    if (const auto time = milliseconds(exchange)) {
        if (*time >= 0) {
            text += "  [" + millisecondsText(*time) + "]";
        } else {
            text += "  [the clock went back " + millisecondsText(-*time) + "]";
            warnClock(exchange);
        }
    }
    if (options.hex) {
        for (const TraceLine* line : {exchange.send, exchange.receive})
            if (line != nullptr) text += "\n    line " + std::to_string(line->number) + ": " + line->text();
    }
    return text;
}

Json lineJson(const TraceLine& line) {
    Json out;
    out["line"] = line.number;
    if (!line.timeText.empty()) out["time"] = line.timeText;
    if (line.duration) out["duration_us"] = *line.duration;
    out["op"] = static_cast<unsigned>(line.operation);
    if (line.timeout) out["timeout"] = *line.timeout;
    if (!line.send()) out["busy"] = line.busy;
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

Json exchangeJson(const Exchange& exchange, const Options& options) {
    if (exchange.process()) {
        const TraceLine& line = *exchange.processLine;
        Json out;
        out["line"] = line.number;
        out["process"] = {{"pid", line.pid}, {"exe", line.exe}};
        if (!line.timeText.empty()) out["time"] = line.timeText;
        return out;
    }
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
    if (const auto time = milliseconds(exchange)) {
        if (*time >= 0) out["duration_ms"] = *time;
        else out["clock_went_back_ms"] = -*time;
    }
    return out;
}

// ---- Filters --------------------------------------------------------------------------

struct Range {
    std::size_t first = 0, last = SIZE_MAX;
};

// A-B, A- or -B: line numbers, both ends included.
std::optional<Range> lineRange(const std::string& text) {
    const std::size_t dash = text.find('-');
    if (dash == std::string::npos) return std::nullopt;
    const auto part = [](const std::string& digits, std::size_t fallback) -> std::optional<std::size_t> {
        if (digits.empty()) return fallback;
        if (digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
        return static_cast<std::size_t>(std::stoull(digits));
    };
    const auto first = part(text.substr(0, dash), 0), last = part(text.substr(dash + 1), SIZE_MAX);
    if (!first || !last || *last < *first) return std::nullopt;
    return Range{*first, *last};
}

struct Filter {
    const Options& options;
    Range lines;
    bool any = false;

    bool kindMatches(const Exchange& exchange, const Outcome& outcome) const {
        const std::string& kind = options.kind;
        if (kind.empty()) return true;
        const std::string request = requestOf(exchange).kind;
        if (kind == "refusals") return outcome.refused;
        if (kind == "failures")
            return (exchange.send != nullptr && exchange.send->result != 0) ||
                   (exchange.receive != nullptr && exchange.receive->result != 0);
        if (kind == "download") return request.find("download") != std::string::npos;
        if (kind == "upload") return request.find("upload") != std::string::npos;
        return request == kind;
    }
    bool keeps(const Exchange& exchange) const {
        if (!any) return true;
        const std::size_t line = exchange.line();
        if (line < lines.first || line > lines.last) return false;
        if (exchange.process()) return !options.link && options.kind.empty();
        if (options.link && exchange.link() != *options.link) return false;
        const TraceLine* first = exchange.send != nullptr ? exchange.send : exchange.receive;
        if (!options.from.empty() && (first->timeText.empty() || first->timeText < options.from)) return false;
        if (!options.to.empty() && (first->timeText.empty() || first->timeText.substr(0, options.to.size()) > options.to))
            return false;
        return kindMatches(exchange, describeOutcome(exchange, options));
    }
};

// ---- The summary ----------------------------------------------------------------------

struct Slow {
    double time;
    std::size_t line;
    std::string request;
};

struct LinkSummary {
    std::map<std::string, uint64_t> kinds;
    uint64_t exchanges = 0, sent = 0, received = 0, refusals = 0, failures = 0, busy = 0;
    std::vector<Slow> slowest;  // at most kSlowest, slowest first
};

constexpr std::size_t kSlowest = 3;

void count(std::map<uint32_t, LinkSummary>& links, const Exchange& exchange, const Options& options) {
    if (exchange.process()) return;
    LinkSummary& link = links[exchange.link()];
    ++link.exchanges;
    const Request request = requestOf(exchange);
    ++link.kinds[request.kind];
    if (exchange.send != nullptr) link.sent += exchange.send->bytes.size();
    if (exchange.receive != nullptr) {
        link.received += exchange.receive->bytes.size();
        link.busy += exchange.receive->busy;
    }
    const Outcome outcome = describeOutcome(exchange, options);
    link.refusals += outcome.refused;
    link.failures += (exchange.send != nullptr && exchange.send->result != 0) ||
                     (exchange.receive != nullptr && exchange.receive->result != 0);
    if (const auto time = milliseconds(exchange); time && *time >= 0) {
        auto& slowest = link.slowest;
        if (slowest.size() < kSlowest || *time > slowest.back().time) {
            const auto at = std::find_if(slowest.begin(), slowest.end(), [&](const Slow& s) { return *time > s.time; });
            slowest.insert(at, Slow{*time, exchange.line(), request.text});
            if (slowest.size() > kSlowest) slowest.pop_back();
        }
    }
}

Json summaryJson(const std::map<uint32_t, LinkSummary>& links) {
    Json summary = Json::array();
    for (const auto& [number, link] : links) {
        Json entry;
        entry["link"] = number;
        entry["exchanges"] = link.exchanges;
        entry["kinds"] = Json::object();
        for (const auto& [kind, count] : link.kinds) entry["kinds"][kind] = count;
        entry["bytes_sent"] = link.sent;
        entry["bytes_received"] = link.received;
        entry["refusals"] = link.refusals;
        entry["transport_failures"] = link.failures;
        entry["busy"] = link.busy;
        entry["slowest"] = Json::array();
        for (const Slow& slow : link.slowest)
            entry["slowest"].push_back({{"line", slow.line}, {"request", slow.request}, {"duration_ms", slow.time}});
        summary.push_back(entry);
    }
    return summary;
}

}  // namespace

// ---- Output ---------------------------------------------------------------------------

Json recordHead(const Context& c, const std::string& command, unsigned code, const std::string& detail) {
    Json out;
    out["command"] = command;
    out["args"] = withExactNames(c.args);
    out["code"] = code;
    out["status"] = code == ZEL_OK ? kSuccessText : kLocalFileText;
    if (!detail.empty()) out["detail"] = detail;
    return out;
}

void record(const Context& c, const std::string& command, unsigned code, const std::string& detail, const Json& data) {
    Json out = recordHead(c, command, code, detail);
    out["data"] = withExactNames(data);
    writeJson(stdout, out);
}

namespace {

// A trace that does not read: exit as given (1 for show, 2 for diff).
int unreadable(const Context& c, const std::string& command, const std::string& problem, int exit) {
    std::fflush(stdout);
    if (c.json) record(c, command, ZEL_ERR_LOCAL_FILE, problem, Json::object());
    else std::fprintf(stderr, "zel2: %s: %s\n", command.c_str(), problem.c_str());
    return exit;
}

constexpr const char* kMark = "@@zel2-exchanges@@";

int show(const Context& c, const std::string& file, const Options& options) {
    Filter filter{options, {}, false};
    if (!options.lines.empty()) {
        const auto range = lineRange(options.lines);
        if (!range) {
            std::fprintf(stderr, "zel2: trace show: --lines %s does not read: A-B, A- or -B\n", options.lines.c_str());
            return kUsage;
        }
        filter.lines = *range;
    }
    filter.any = !options.lines.empty() || options.link || !options.kind.empty() || !options.from.empty() ||
                 !options.to.empty();
    Exchanges exchanges;
    std::string problem;
    if (!exchanges.open(file, problem)) return unreadable(c, "trace show", problem, kCallFailed);
    if (c.json && file != "-") {
        // A file is read through once before, so that a trace that does not
        // read gives one record that says so, as before any output.
        Exchanges check;
        Exchange exchange;
        if (check.open(file, problem))
            while (check.next(exchange)) {
            }
        if (!check.problem().empty()) return unreadable(c, "trace show", check.problem(), kCallFailed);
    }
    std::map<uint32_t, LinkSummary> links;
    Exchange exchange;
    // The JSON record is written as it goes: its head, the exchanges one by
    // one, then the summary and the end. A trace that stops reading midway
    // ends the array and the record with the problem as its detail.
    std::string tail;
    bool first = true;
    if (c.json) {
        Json data = withExactNames(Json{{"file", file}});
        data["exchanges"] = kMark;
        Json out = recordHead(c, "trace show", ZEL_OK, "");
        out["data"] = data;
        const std::string text = out.dump(-1, ' ', false, Json::error_handler_t::replace);
        const std::size_t at = text.find(std::string("\"") + kMark + "\"");
        std::fwrite(text.data(), 1, at, stdout);
        std::fputc('[', stdout);
        tail = text.substr(at + std::string(kMark).size() + 2);
    }
    while (exchanges.next(exchange)) {
        if (!filter.keeps(exchange)) continue;
        if (options.summary) count(links, exchange, options);
        if (c.json) {
            const std::string item =
                withExactNames(exchangeJson(exchange, options)).dump(-1, ' ', false, Json::error_handler_t::replace);
            if (!first) std::fputc(',', stdout);
            std::fwrite(item.data(), 1, item.size(), stdout);
            first = false;
        } else if (!options.summary) {
            std::printf("%s\n", exchangeText(exchange, options).c_str());
        }
    }
    if (c.json) {
        std::fputc(']', stdout);
        if (options.summary) std::printf(",\"summary\":%s", summaryJson(links).dump().c_str());
        if (!exchanges.problem().empty())
            std::printf(",\"problem\":%s", Json(exchanges.problem()).dump(-1, ' ', false, Json::error_handler_t::replace).c_str());
        std::printf("%s\n", tail.c_str());
        std::fflush(stdout);
        if (!exchanges.problem().empty()) {
            std::fprintf(stderr, "zel2: trace show: %s\n", exchanges.problem().c_str());
            return kCallFailed;
        }
        return kSuccess;
    }
    if (!exchanges.problem().empty()) return unreadable(c, "trace show", exchanges.problem(), kCallFailed);
    if (!options.summary) return kSuccess;
    for (const auto& [number, link] : links) {
        std::printf("link %u: %llu exchanges\n", static_cast<unsigned>(number),
                    static_cast<unsigned long long>(link.exchanges));
        for (const auto& [kind, count] : link.kinds)
            std::printf("  %-24s %llu\n", kind.c_str(), static_cast<unsigned long long>(count));
        std::printf("  bytes sent %llu, received %llu; refusals %llu; transport failures %llu; busy answers %llu\n",
                    static_cast<unsigned long long>(link.sent), static_cast<unsigned long long>(link.received),
                    static_cast<unsigned long long>(link.refusals), static_cast<unsigned long long>(link.failures),
                    static_cast<unsigned long long>(link.busy));
        for (const Slow& slow : link.slowest)
            std::printf("  slow: line %zu, %s, %s\n", slow.line, slow.request.c_str(), millisecondsText(slow.time).c_str());
    }
    return kSuccess;
}

// ---- diff -------------------------------------------------------------------------------

// The lines of an exchange as compared: everything but time= and dur=.
std::string compared(const Exchange& exchange) {
    return (exchange.send != nullptr ? exchange.send->text() : "") + "\n" +
           (exchange.receive != nullptr ? exchange.receive->text() : "");
}

// Where two exchanges first part: a byte of the request or the reply, or another field.
std::string firstDifference(const Exchange& a, const Exchange& b) {
    const std::pair<const TraceLine*, const TraceLine*> pairs[] = {{a.send, b.send}, {a.receive, b.receive}};
    for (const auto& [left, right] : pairs) {
        if (left == nullptr && right == nullptr) continue;
        if (left == nullptr || right == nullptr)
            return std::string(left == nullptr ? "A" : "B") + " has no " + (a.send == left && b.send == right ? "send" : "receive");
        if (left->text() == right->text()) continue;
        if (left->record == TraceLine::Record::bytes && right->record == TraceLine::Record::bytes &&
            left->bytes != right->bytes) {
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

// One link's exchanges of both traces, held until the other side has its
// counterpart. After a difference the two are aligned again by the
// exchanges' texts within a window: an exchange only one side has is an
// inserted or a missing one, and one that differs where both go on alike is
// a changed one.
constexpr std::size_t kWindow = 10000;  // exchanges one side may run ahead
constexpr std::size_t kSearch = 64;     // how far apart a resynchronisation is looked for
constexpr std::size_t kReported = 20;  // differences shown per link

struct Side {
    std::deque<Exchange> held;
    std::deque<std::size_t> hashes;
    uint64_t count = 0;  // exchanges of the link so far
};

struct LinkDiff {
    Side a, b;
    uint64_t matched = 0;
    uint64_t differences = 0;
    Json entries = Json::array();
    std::string text;
};

std::size_t hashOf(const Exchange& exchange) { return std::hash<std::string>{}(compared(exchange)); }

void note(LinkDiff& link, uint32_t number, const char* what, const Exchange* a, const Exchange* b,
          const Options& options, const std::string& resynced) {
    ++link.differences;
    if (link.differences > kReported) return;
    Json entry;
    entry["link"] = number;
    entry["kind"] = what;
    entry["exchange"] = link.matched + 1;
    entry["a"] = a != nullptr ? exchangeJson(*a, options) : Json(nullptr);
    entry["b"] = b != nullptr ? exchangeJson(*b, options) : Json(nullptr);
    std::string difference;
    if (a != nullptr && b != nullptr) {
        difference = firstDifference(*a, *b);
        entry["first_difference"] = difference;
    }
    if (!resynced.empty()) entry["resynchronised"] = resynced;
    link.entries.push_back(entry);
    link.text += "link " + std::to_string(number) + ": " + what + " exchange (the link's exchange " +
                 std::to_string(link.matched + 1) + ")\n";
    if (a != nullptr) link.text += "  A line " + std::to_string(a->line()) + ": " + exchangeText(*a, options) + "\n";
    else link.text += "  A: none\n";
    if (b != nullptr) link.text += "  B line " + std::to_string(b->line()) + ": " + exchangeText(*b, options) + "\n";
    else link.text += "  B: none\n";
    if (!difference.empty()) link.text += "  first difference: " + difference + "\n";
    if (!resynced.empty()) link.text += "  " + resynced + "\n";
}

// Compares what both sides hold; at the end (final), whatever one side has
// left is missing from the other.
void align(LinkDiff& link, uint32_t number, const Options& options, bool final) {
    Side &a = link.a, &b = link.b;
    while (!a.held.empty() && !b.held.empty()) {
        if (a.hashes.front() == b.hashes.front()) {
            a.held.pop_front(), a.hashes.pop_front();
            b.held.pop_front(), b.hashes.pop_front();
            ++link.matched;
            continue;
        }
        // Where do the two meet again? The nearest pair i, j with A[i] == B[j].
        std::optional<std::pair<std::size_t, std::size_t>> meet;
        const std::size_t reach = std::min(kSearch, a.hashes.size() + b.hashes.size());
        for (std::size_t d = 1; d < reach && !meet; ++d)
            for (std::size_t i = 0; i <= d && !meet; ++i) {
                const std::size_t j = d - i;
                if (i < a.hashes.size() && j < b.hashes.size() && a.hashes[i] == b.hashes[j]) meet = {i, j};
            }
        const bool full = (a.held.size() >= kSearch && b.held.size() >= kSearch) || a.held.size() >= kWindow ||
                          b.held.size() >= kWindow;
        if (!meet && !final && !full) return;  // wait for more
        const auto [i, j] = meet.value_or(std::pair<std::size_t, std::size_t>{std::min<std::size_t>(1, a.held.size()),
                                                                                  std::min<std::size_t>(1, b.held.size())});
        const std::string resynced =
            meet ? "the traces meet again at line " + std::to_string(a.held[i].line()) + " of A and line " +
                       std::to_string(b.held[j].line()) + " of B"
                 : std::string();
        const std::size_t both = std::min(i, j);
        for (std::size_t k = 0; k < both; ++k) note(link, number, "a changed", &a.held[k], &b.held[k], options, k + 1 == both && i == j ? resynced : "");
        for (std::size_t k = both; k < i; ++k) note(link, number, "a missing", &a.held[k], nullptr, options, k + 1 == i ? resynced : "");
        for (std::size_t k = both; k < j; ++k) note(link, number, "an inserted", nullptr, &b.held[k], options, k + 1 == j ? resynced : "");
        for (std::size_t k = 0; k < i; ++k) a.held.pop_front(), a.hashes.pop_front();
        for (std::size_t k = 0; k < j; ++k) b.held.pop_front(), b.hashes.pop_front();
        link.matched += both;
    }
    if (!final) return;
    while (!a.held.empty()) {
        note(link, number, "a missing", &a.held.front(), nullptr, options, "");
        a.held.pop_front(), a.hashes.pop_front();
    }
    while (!b.held.empty()) {
        note(link, number, "an inserted", nullptr, &b.held.front(), options, "");
        b.held.pop_front(), b.hashes.pop_front();
    }
}

int diff(const Context& c, const std::string& first, const std::string& second, const Options& options) {
    Exchanges inA, inB;
    std::string problem;
    if (!inA.open(first, problem) || !inB.open(second, problem)) return unreadable(c, "trace diff", problem, kUsage);
    std::map<uint32_t, LinkDiff> links;
    uint64_t total = 0;
    bool moreA = true, moreB = true;
    Exchange exchange;
    // The two are read in turns, so that neither runs far ahead of the other.
    while (moreA || moreB) {
        for (int side = 0; side < 2; ++side) {
            bool& more = side == 0 ? moreA : moreB;
            if (!more) continue;
            if (!(side == 0 ? inA : inB).next(exchange)) {
                more = false;
                continue;
            }
            if (exchange.process()) continue;
            LinkDiff& link = links[exchange.link()];
            Side& held = side == 0 ? link.a : link.b;
            total += side == 0;
            held.hashes.push_back(hashOf(exchange));
            held.held.push_back(exchange);
            align(link, exchange.link(), options, false);
        }
    }
    for (const Exchanges* read : {&inA, &inB})
        if (!read->problem().empty()) return unreadable(c, "trace diff", read->problem(), kUsage);
    Json differences = Json::array();
    std::string text;
    uint64_t count = 0;
    for (auto& [number, link] : links) {
        align(link, number, options, true);
        count += link.differences;
        for (auto& entry : link.entries) differences.push_back(entry);
        text += link.text;
        if (link.differences > kReported)
            text += "link " + std::to_string(number) + ": " + std::to_string(link.differences - kReported) +
                    " more differences\n";
    }
    const bool equal = count == 0;
    if (c.json) {
        Json data;
        data["files"] = Json::array({first, second});
        data["equal"] = equal;
        data["difference_count"] = count;
        data["differences"] = differences;
        record(c, "trace diff", ZEL_OK, "", data);
    } else if (equal) {
        std::printf("the traces are equal: %llu exchanges on %zu links\n", static_cast<unsigned long long>(total),
                    links.size());
    } else {
        std::printf("%s", text.c_str());
    }
    return equal ? kSuccess : kCallFailed;
}

}  // namespace

void addTraceCommands(CLI::App& app, Context& c) {
    CLI::App* trace = app.add_subcommand("trace", "read, compare and replay exchange traces (no transport needed)")
                          ->group("Traces")
                          ->require_subcommand(1);
    auto options = std::make_shared<Options>();
    auto file = std::make_shared<std::string>();
    CLI::App* showCommand =
        trace->add_subcommand("show", "print a trace one exchange per line, in the shop's terms");
    showCommand->add_option("FILE", *file, "the trace, as the tracer or the simulator wrote it; - reads standard input")
        ->required();
    showCommand->add_flag("--sim", options->sim, "add the simulator's meanings of statuses and codes");
    showCommand->add_flag("--hex", options->hex, "add each exchange's trace lines, with the raw bytes");
    showCommand->add_flag("--summary", options->summary,
                          "count per link: exchanges per request kind, bytes each way, refusals, transport failures, "
                          "busy answers, and with times the slowest exchanges");
    showCommand->add_option("--link", options->link, "only the exchanges of link N");
    showCommand->add_option("--kind", options->kind,
                            "only exchanges of a request kind (such as \"download segment\"), or download, upload, "
                            "refusals, failures");
    showCommand->add_option("--lines", options->lines, "only exchanges that begin on lines A-B (A- and -B serve)");
    showCommand->add_option("--from", options->from, "only exchanges from this time on (2026-12-24T03:30, a prefix serves)");
    showCommand->add_option("--to", options->to, "only exchanges up to this time (a prefix serves)");
    details(showCommand, "A trace that does not read gives its line and the reason, and exit 1. The trace is read a "
                         "line at a time, so a trace of any size shows in little memory.");
    showCommand->callback([&c, options, file] { c.exitCode = show(c, *file, *options); });

    auto first = std::make_shared<std::string>();
    auto second = std::make_shared<std::string>();
    auto diffOptions = std::make_shared<Options>();
    CLI::App* diffCommand = trace->add_subcommand("diff", "compare two traces link by link, times aside");
    diffCommand->add_option("A", *first, "the first trace, such as a recording")->required();
    diffCommand->add_option("B", *second, "the second trace, such as a replay's")->required();
    diffCommand->add_flag("--sim", diffOptions->sim, "add the simulator's meanings of statuses and codes");
    details(diffCommand, "Aligns the two traces per link and reports each changed, missing (in A only) and inserted "
                         "(in B only) exchange with its line numbers, and where the two meet again. Exit 0 when the "
                         "traces are equal, 1 when they differ, 2 for a trace that does not read or a wrong command "
                         "line.");
    diffCommand->callback([&c, first, second, diffOptions] { c.exitCode = diff(c, *first, *second, *diffOptions); });

    addTraceReplayCommands(*trace, c);
    addTraceEditCommands(*trace, c);
}

}  // namespace zel2cli
