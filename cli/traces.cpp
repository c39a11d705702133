// trace show and trace diff: exchange traces (the tracer's and the
// simulator's) read in the shop's terms and compared, and the trace
// commands' one record writer. They read files a line at a time, so that a
// trace of any size reads in the memory of a few lines: no transport, and no
// call of the library, whose request codes and reply forms come in through
// its protocol table, compiled in here. The exchanges come from
// trace_exchanges.hpp, the transfers that trace show folds from
// trace_transfers.hpp.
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
#include "trace_exchanges.hpp"
#include "trace_transfers.hpp"

namespace zel2cli {
namespace {

using zelsim::TraceLine;

// ---- Requests and replies in the shop's terms ----------------------------------------

// Said once per command: a clock that went backwards within an exchange.
bool clockWarned = false;
// The flag is set at the first call and not reset here, so the warning names the first exchange
// whose time came out negative and later ones pass silently. exchangeText is what calls this; the
// JSON form marks each such exchange with clock_went_back_ms instead.
void warnClock(const Exchange& exchange) {
    if (clockWarned) return;
    clockWarned = true;
    std::fprintf(stderr, "zel2: warning: the clock went backwards within the exchange at line %zu (the system's time "
                         "was set back): its time is not a duration\n", exchange.line());
}

// One line per exchange: "link 5  segment 3, 122 bytes  -> refused, controller status 36".
std::string exchangeText(const Exchange& exchange, const TraceOptions& options) {
    // A process line has neither send nor receive, so this branch returns before requestOf and
    // describeOutcome are asked about it. exchangeJson and count make the same test first.
    if (exchange.process()) {
        const TraceLine& line = *exchange.processLine;
        return "process " + std::to_string(line.pid) + " " + line.exe +
               (line.timeText.empty() ? "" : " began at " + line.timeText);
    }
    std::string text = "link " + std::to_string(exchange.link()) + "  " + requestOf(exchange).text + "  -> " +
                       describeOutcome(exchange, options).text;
    // The optional is empty when the exchange has no time to give, and then no bracket is added.
    // Zero still counts as a duration; a negative value is shown with its sign turned, so -1.5
    // reads as the clock going back by 1.5.
    if (const auto time = milliseconds(exchange)) {
        if (*time >= 0) {
            text += "  [" + millisecondsText(*time) + "]";
        } else {
            text += "  [the clock went back " + millisecondsText(-*time) + "]";
            warnClock(exchange);
        }
    }
    // Either half of an exchange can be null, so each is tested. Every raw line carries its own
    // number, since a receive need not stand on the line right after its send.
    if (options.hex) {
        for (const TraceLine* line : {exchange.send, exchange.receive})
            if (line != nullptr) text += "\n    line " + std::to_string(line->number) + ": " + line->text();
    }
    return text;
}

// Fields the trace line lacks are left out rather than written as null, so a reader of the JSON
// has to test for the key. busy appears for a receive line, whatever its value, and not for a
// send.
Json lineJson(const TraceLine& line) {
    Json out;
    out["line"] = line.number;
    if (!line.timeText.empty()) out["time"] = line.timeText;
    if (line.duration) out["duration_us"] = *line.duration;
    out["op"] = static_cast<unsigned>(line.operation);
    if (line.timeout) out["timeout"] = *line.timeout;
    if (!line.send()) out["busy"] = line.busy;
    // The four ways a line can record its buffer stay distinguishable: bytes gives the hex and its
    // count, length gives a number without content, null gives record_null, and none adds no key
    // at all.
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

// Both show and diff (through note) build their entries here, with the same requestOf and
// describeOutcome that exchangeText uses, so text and JSON describe an exchange alike. show adds
// the transfer key afterwards, as diff groups no transfers.
Json exchangeJson(const Exchange& exchange, const TraceOptions& options) {
    if (exchange.process()) {
        const TraceLine& line = *exchange.processLine;
        Json out;
        out["line"] = line.number;
        out["process"] = {{"pid", line.pid}, {"exe", line.exe}};
        if (!line.timeText.empty()) out["time"] = line.timeText;
        return out;
    }
    const Request request = requestOf(exchange);
    const ExchangeOutcome outcome = describeOutcome(exchange, options);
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
        // Two keys keep duration_ms from being negative: a consumer can add the durations up
        // without first sorting out those the clock spoiled.
        if (*time >= 0) out["duration_ms"] = *time;
        else out["clock_went_back_ms"] = -*time;
    }
    return out;
}

// ---- The summary ----------------------------------------------------------------------

struct Slow {
    double time;
    std::size_t line;
    std::string request;
};

// The totals of one link for --summary, filled by count and read by summaryJson or by the text
// output at the end of show. Its size depends on the number of request kinds, not on the number of
// exchanges.
struct LinkSummary {
    std::map<std::string, uint64_t> kinds;
    uint64_t exchanges = 0, sent = 0, received = 0, refusals = 0, failures = 0, busy = 0;
    std::vector<Slow> slowest;  // at most kSlowest, slowest first
};

constexpr std::size_t kSlowest = 3;

// The map entry is made by the first exchange counted, and show passes in the kept ones alone, so
// a link whose exchanges were all filtered out does not appear in the summary, not even with
// zeros.
void count(std::map<uint32_t, LinkSummary>& links, const Exchange& exchange, const TraceOptions& options) {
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
    const ExchangeOutcome outcome = describeOutcome(exchange, options);
    link.refusals += outcome.refused;
    // The two tests are joined by ||, so an exchange adds one failure at most, even when both its
    // send and its receive have a nonzero result.
    link.failures += (exchange.send != nullptr && exchange.send->result != 0) ||
                     (exchange.receive != nullptr && exchange.receive->result != 0);
    // An exchange without times, or with one the clock made negative, is counted in the totals
    // above but cannot enter the slowest list.
    if (const auto time = milliseconds(exchange); time && *time >= 0) {
        auto& slowest = link.slowest;
        // The size test has to come first, as back() of an empty vector is undefined. Once the
        // list is full, a time that merely equals the last one does not get in.
        if (slowest.size() < kSlowest || *time > slowest.back().time) {
            // Inserting before the first smaller time keeps the list in falling order, with the
            // earlier exchange ahead on a tie. With 9, 5, 2 held and a new 5, the 2 is the first
            // smaller: the list becomes 9, 5, 5, 2 and then loses the 2.
            const auto at = std::find_if(slowest.begin(), slowest.end(), [&](const Slow& s) { return *time > s.time; });
            slowest.insert(at, Slow{*time, exchange.line(), request.text});
            if (slowest.size() > kSlowest) slowest.pop_back();
        }
    }
}

// The array follows the map, so links come in rising number. slowest is set to an empty array
// first, so that the key is there even when no exchange of the link had a usable time.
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

Json traceRecordHead(const Context& c, const std::string& command, unsigned code, const std::string& detail) {
    // The head is apart from record because show writes its JSON in pieces and needs the head
    // before the data exists. detail is left out when empty.
    Json out = recordHead(c, command, Json(code), statusText(code));
    if (!detail.empty()) out["detail"] = detail;
    return out;
}

// Writes a complete record in one go, for data that is already in memory: the result of diff and
// the failures reported through unreadable.
void record(const Context& c, const std::string& command, unsigned code, const std::string& detail, const Json& data) {
    Json out = traceRecordHead(c, command, code, detail);
    out["data"] = withExactNames(data);
    writeJson(stdout, out);
}

namespace {

// A trace that does not read: exit as given (1 for show, 2 for diff).
int unreadable(const Context& c, const std::string& command, const std::string& problem, int exit) {
    // Exchanges already printed sit in the buffer of standard output; flushing them first keeps
    // them ahead of the problem on standard error when both go to the same place. In JSON this
    // function is called before any part of a record is out, so its own record stands alone.
    std::fflush(stdout);
    if (c.json) record(c, command, ZEL_ERR_LOCAL_FILE, problem, Json::object());
    else std::fprintf(stderr, "zel2: %s: %s\n", command.c_str(), problem.c_str());
    return exit;
}

// Stands in the dumped record where the array of exchanges belongs. show looks for it with its
// quotes and cuts the text there.
constexpr const char* kMark = "@@zel2-exchanges@@";

// ---- Transfers, folded ------------------------------------------------------------------

std::string counted(uint64_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// One line per transfer: "link 5  download of program 1234, 9 segments, 1062 bytes  -> done  [0.183 ms, lines 3-22]".
std::string transferText(const Transfer& t) {
    std::string text = "link " + std::to_string(t.link) + "  " + t.kindName() + " of " + t.program + ", " +
                       counted(t.segments, "segment", "segments");
    // Resends are not part of the segment count: "9 segments (2 resent)" means nine different
    // segments and two further sends of some of them.
    if (t.resends != 0) text += " (" + std::to_string(t.resends) + " resent)";
    text += ", " + counted(t.bytes, "byte", "bytes") + "  -> " +
            (t.result == Transfer::Result::done ? std::string("done") : t.outcome);
    std::string lines = t.firstLine == t.lastLine ? "line " + std::to_string(t.firstLine)
                                                  : "lines " + std::to_string(t.firstLine) + "-" +
                                                        std::to_string(t.lastLine);
    // Without a usable time the bracket holds the lines alone. A negative time is dropped silently
    // here, unlike in exchangeText, which reports it.
    if (const auto time = t.milliseconds(); time && *time >= 0) lines = millisecondsText(*time) + ", " + lines;
    return text + "  [" + lines + "]";
}

// start and duration_ms are null when the trace has no usable times, so these keys are in every
// entry; outcome, controller_status and simulator_meaning are left out when there is nothing to
// say.
Json transferJson(const Transfer& t) {
    Json out;
    out["id"] = t.id;
    out["link"] = t.link;
    out["kind"] = t.kindName();
    out["program"] = t.program;
    out["bytes"] = t.bytes;
    out["segments"] = t.segments;
    out["resends"] = t.resends;
    out["exchanges"] = t.exchanges;
    out["first_line"] = t.firstLine;
    out["last_line"] = t.lastLine;
    out["start"] = t.startText.empty() ? Json(nullptr) : Json(t.startText);
    const auto time = t.milliseconds();
    out["duration_ms"] = time && *time >= 0 ? Json(*time) : Json(nullptr);
    out["result"] = t.resultName();
    if (!t.outcome.empty()) out["outcome"] = t.outcome;
    if (t.status) out["controller_status"] = *t.status;
    if (!t.meaning.empty()) out["simulator_meaning"] = t.meaning;
    return out;
}

// Without indentation the dump is a single line, and line breaks inside strings come out escaped,
// which TransferSpool relies on to tell its items apart. The replace handler turns invalid UTF-8
// into a replacement character where the default would throw in the middle of a half-written
// record.
std::string dumped(const Json& json) { return withExactNames(json).dump(-1, ' ', false, Json::error_handler_t::replace); }

// The kept transfers of a file, read through again, as JSON entries after a comma each but the first.
void writeTransfers(const std::string& file, const TraceOptions& options, const TraceFilter& filter) {
    // The transfers follow all the exchanges in the record, and their number grows with the trace.
    // Reading the file a second time avoids holding them during the first pass.
    Exchanges again;
    std::string problem;
    if (!again.open(file, problem)) return;
    // This grouping numbers from 1 again and must be fed every exchange in the same order as the
    // one in show, filtered ones included. Only then do these ids agree with the transfer values
    // already written in the exchange entries.
    Transfers grouping(options);
    Exchange exchange;
    Transfer transfer;
    bool first = true;
    const auto drain = [&] {
        // Transfers that are not kept are taken out as well, or they would stay in the queue. The
        // comma depends on first, which changes only when an item is really written, so skipped
        // transfers leave no stray commas.
        while (grouping.takeEnded(transfer)) {
            if (!transfer.kept) continue;
            if (!first) std::fputc(',', stdout);
            const std::string item = dumped(transferJson(transfer));
            std::fwrite(item.data(), 1, item.size(), stdout);
            first = false;
        }
    };
    while (again.next(exchange)) {
        grouping.place(exchange, filter.keeps(exchange));
        drain();
    }
    // finish moves the transfers still under way to the ended ones; the drain after it is what
    // writes them.
    grouping.finish();
    drain();
}

// Standard input reads once: its transfers wait in a temporary file (one the
// C library removes, also when the process is killed), or, where none can be
// made, in memory, until the exchanges are written.
class TransferSpool {
public:
    // tmpfile gives null when it cannot make a file. That result settles the mode for the object's
    // whole life: items go either to the file or to held_, never to both.
    TransferSpool() : file_(std::tmpfile()) {}
    ~TransferSpool() {
        // Closing a stream from tmpfile also deletes its file.
        if (file_ != nullptr) std::fclose(file_);
    }
    // A copy would hold the same stream, and the second destructor would close it again.
    TransferSpool(const TransferSpool&) = delete;
    TransferSpool& operator=(const TransferSpool&) = delete;
    // An item must not contain a line break, since one ends each item in the file. Callers pass
    // what dumped returns, which has none.
    void add(const std::string& item) {
        if (file_ == nullptr) {
            held_.push_back(item);
            return;
        }
        std::fwrite(item.data(), 1, item.size(), file_);
        std::fputc('\n', file_);
    }
    void write() {
        bool first = true;
        const auto put = [&](const std::string& item) {
            if (!first) std::fputc(',', stdout);
            std::fwrite(item.data(), 1, item.size(), stdout);
            first = false;
        };
        for (const std::string& item : held_) put(item);
        if (file_ == nullptr) return;
        // The stream was written until now. C asks for a repositioning call before reading from
        // it, and the reading has to start at the first item anyway.
        std::rewind(file_);
        std::string item;
        // c is an int so that EOF stays distinct from a byte of value 255. As add ends each item
        // with a line break, nothing is left in item when the loop stops.
        for (int c = std::fgetc(file_); c != EOF; c = std::fgetc(file_)) {
            if (c != '\n') {
                item += static_cast<char>(c);
                continue;
            }
            put(item);
            item.clear();
        }
    }

private:
    std::FILE* file_;
    std::vector<std::string> held_;
};

// Runs in a fixed order: prepare the filter, open the trace, write the head of a JSON record, then
// place, filter and write each exchange, and at the end close the transfers and the record or
// print the summary. Returns the exit code.
int show(const Context& c, const std::string& file, const TraceOptions& options) {
    TraceFilter filter(options);
    std::string problem;
    // A filter that cannot be prepared is a mistake in the command line, so it gives the usage
    // exit, before the trace is opened.
    if (!filter.prepare(problem)) {
        std::fprintf(stderr, "zel2: trace show: %s\n", problem.c_str());
        return kUsage;
    }
    Exchanges exchanges;
    if (!exchanges.open(file, problem)) return unreadable(c, "trace show", problem, kCallFailed);
    if (c.json && file != "-") {
        // A file is read through once before, so that a trace that does not
        // read gives one record that says so, as before any output.
        Exchanges check;
        Exchange exchange;
        if (check.open(file, problem))
            while (check.next(exchange)) {
            }
        // next returns false both at the end and at a line that does not read; problem() tells the
        // two apart, so it is asked after the loop. The loop needs no body, as reading through is
        // the whole check.
        if (!check.problem().empty()) return unreadable(c, "trace show", check.problem(), kCallFailed);
    }
    // In text, a transfer is one line, written once it ends; --segments and --hex show its exchanges.
    const bool fold = !c.json && !options.summary && !options.segments && !options.hex;
    // Transfers keeps a reference to the options, not a copy, so they have to outlive it.
    Transfers transfers(options);
    std::optional<TransferSpool> spool;
    // Only JSON from standard input needs the spool. A named file is read again by writeTransfers,
    // and text prints each transfer as soon as it ends.
    if (c.json && file == "-") spool.emplace();
    // Runs after each exchange in every mode, even where neither fold nor spool wants the
    // transfers: taking them out is what keeps the ended ones from piling up over a long trace.
    const auto drain = [&] {
        Transfer transfer;
        while (transfers.takeEnded(transfer)) {
            if (!transfer.kept) continue;
            if (fold) std::printf("%s\n", transferText(transfer).c_str());
            if (spool) spool->add(dumped(transferJson(transfer)));
        }
    };
    std::map<uint32_t, LinkSummary> links;
    Exchange exchange;
    // The JSON record is written as it goes: its head, the exchanges one by
    // one, then the transfers, the summary and the end. A trace that stops
    // reading midway ends the array and the record with the problem as its detail.
    std::string tail;
    bool first = true;
    if (c.json) {
        Json data = withExactNames(Json{{"file", file}});
        data["exchanges"] = kMark;
        Json out = traceRecordHead(c, "trace show", ZEL_OK, "");
        out["data"] = data;
        const std::string text = out.dump(-1, ' ', false, Json::error_handler_t::replace);
        // The record is cut around the quoted mark. What stands before the opening quote goes out
        // now, followed by the bracket; the tail starts after the mark and its two quotes, hence
        // the + 2. The tail closes data and the record, so whatever is written before it lands
        // inside data, beside exchanges.
        const std::size_t at = text.find(std::string("\"") + kMark + "\"");
        std::fwrite(text.data(), 1, at, stdout);
        std::fputc('[', stdout);
        tail = text.substr(at + std::string(kMark).size() + 2);
    }
    while (exchanges.next(exchange)) {
        const bool kept = filter.keeps(exchange);
        // Every exchange is placed, also one the filter drops. Skipping those here would hide
        // opens and closes from the grouping, and the bounds, counts and ids of the transfers
        // would change with the filter.
        const uint64_t transfer = transfers.place(exchange, kept);
        // Draining before the exchange itself is printed puts a transfer that this exchange ended
        // on the line above it.
        drain();
        if (!kept) continue;
        if (options.summary) count(links, exchange, options);
        if (c.json) {
            Json entry = exchangeJson(exchange, options);
            // null says that the exchange belongs to no transfer; a process entry has no such key
            // at all.
            if (!exchange.process()) entry["transfer"] = transfer != 0 ? Json(transfer) : Json(nullptr);
            const std::string item = dumped(entry);
            if (!first) std::fputc(',', stdout);
            std::fwrite(item.data(), 1, item.size(), stdout);
            first = false;
        } else if (!options.summary && !(fold && transfer != 0)) {
            // In folded text this prints the process lines and the exchanges with id 0. The others
            // are covered by the line of their transfer, which drain prints.
            std::printf("%s\n", exchangeText(exchange, options).c_str());
        }
    }
    transfers.finish();
    drain();
    if (c.json) {
        std::fputc(']', stdout);
        // The exchanges array is closed and data is still open, so each further part brings its
        // own leading comma.
        std::fputs(",\"transfers\":[", stdout);
        if (spool) spool->write();
        else writeTransfers(file, options, filter);
        std::fputc(']', stdout);
        if (options.summary) std::printf(",\"summary\":%s", summaryJson(links).dump().c_str());
        // The head went out with ZEL_OK before the reading began and cannot be changed any more. A
        // trace that stops midway is therefore told by data.problem, by the message on standard
        // error and by the exit code.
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
    // In text, the lines printed so far stand and the problem follows them. The summary is not
    // printed then, as its totals would cover just part of the trace.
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
    // The line break in the middle is there even when a half is missing, so a lone send ("S", then
    // the break) does not compare equal to a lone receive with the same text (the break, then
    // "S").
    return (exchange.send != nullptr ? exchange.send->text() : "") + "\n" +
           (exchange.receive != nullptr ? exchange.receive->text() : "");
}

// Where two exchanges first part: a byte of the request or the reply, or another field.
std::string firstDifference(const Exchange& a, const Exchange& b) {
    // The send is compared before the receive, so when both differ it is the request that gets
    // reported.
    const std::pair<const TraceLine*, const TraceLine*> pairs[] = {{a.send, b.send}, {a.receive, b.receive}};
    for (const auto& [left, right] : pairs) {
        if (left == nullptr && right == nullptr) continue;
        if (left == nullptr || right == nullptr)
            return std::string(left == nullptr ? "A" : "B") + " has no " + (a.send == left && b.send == right ? "send" : "receive");
        if (left->text() == right->text()) continue;
        // The byte position is given only when both lines hold bytes and these differ. With equal
        // bytes and, say, another result, the loop goes on to the return below, which quotes both
        // lines whole.
        if (left->record == TraceLine::Record::bytes && right->record == TraceLine::Record::bytes &&
            left->bytes != right->bytes) {
            // Stops at the first unequal byte or at the end of the shorter side. For 01 02 03
            // against 01 02 it stops at 2, and the lambda below gives the third byte for A and
            // "none" for B, as 2 is past B's end.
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

// held and hashes run in parallel: hashes[i] belongs to held[i]. Every push and pop has to touch
// both, or align would pair exchanges with the wrong hashes.
struct Side {
    std::deque<Exchange> held;
    std::deque<std::size_t> hashes;
    uint64_t count = 0;  // exchanges of the link so far
};

// matched counts the exchanges the link has passed on both sides, changed pairs included, so
// matched + 1 is the place the next difference is reported at. Both the JSON entries and the text
// are built as differences are found; diff picks one at the end.
struct LinkDiff {
    Side a, b;
    uint64_t matched = 0;
    uint64_t differences = 0;
    Json entries = Json::array();
    std::string text;
};

// Taken once, when an exchange arrives. The search in align can try many pairs for each new
// exchange, and comparing numbers spares it from building the texts each time.
std::size_t hashOf(const Exchange& exchange) { return std::hash<std::string>{}(compared(exchange)); }

// Records one difference. A null a stands for an exchange that B alone has, a null b for one that
// A alone has; with both given it is a changed one and the first difference is worked out.
void note(LinkDiff& link, uint32_t number, const char* what, const Exchange* a, const Exchange* b,
          const TraceOptions& options, const std::string& resynced) {
    ++link.differences;
    // The count goes on past the limit while entries and text stop growing. Two traces with
    // nothing in common thus give a short report with the true number of differences.
    if (link.differences > kReported) return;
    Json entry;
    entry["link"] = number;
    entry["kind"] = what;
    // align raises matched after it has noted a whole gap, so all entries of one gap carry the
    // number at which the gap began.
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
void align(LinkDiff& link, uint32_t number, const TraceOptions& options, bool final) {
    // Called after each exchange that arrives, so equal ones leave in pairs at once and little is
    // held while the traces agree. The loop needs something on both sides; with one side empty
    // there is nothing to compare yet.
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
        // i + j can be at most both sizes together less 2, so the sum is limit enough for short
        // queues; kSearch caps it for long ones.
        const std::size_t reach = std::min(kSearch, a.hashes.size() + b.hashes.size());
        // d is the number of exchanges skipped on both sides together, tried from the smallest up.
        // With x held in A and n, x in B, d = 1 tries i = 0, j = 1 first and finds x again:
        // nothing is skipped in A, and n is one inserted exchange.
        for (std::size_t d = 1; d < reach && !meet; ++d)
            for (std::size_t i = 0; i <= d && !meet; ++i) {
                const std::size_t j = d - i;
                if (i < a.hashes.size() && j < b.hashes.size() && a.hashes[i] == b.hashes[j]) meet = {i, j};
            }
        // The search looks no further than i + j = 63, so with 64 held on each side later arrivals
        // could not change its result and waiting is pointless. The larger limit stops the waiting
        // when one side has few exchanges and the other goes on.
        const bool full = (a.held.size() >= kSearch && b.held.size() >= kSearch) || a.held.size() >= kWindow ||
                          b.held.size() >= kWindow;
        if (!meet && !final && !full) return;  // wait for more
        // With no meeting point the two fronts are given up as one changed pair, and the loop
        // tries again from the next ones. Both queues hold something here, so both minimums are 1.
        const auto [i, j] = meet.value_or(std::pair<std::size_t, std::size_t>{std::min<std::size_t>(1, a.held.size()),
                                                                                  std::min<std::size_t>(1, b.held.size())});
        // Has to be built before the pops below, as i and j index the queues as they stand now.
        const std::string resynced =
            meet ? "the traces meet again at line " + std::to_string(a.held[i].line()) + " of A and line " +
                       std::to_string(b.held[j].line()) + " of B"
                 : std::string();
        // A gap of i exchanges in A and j in B is reported as min(i, j) changed pairs, and the
        // rest as missing or inserted. For i = 2, j = 1 that is one changed and one missing. The
        // pairs k, k really differ: their distance 2k is smaller than i + j, so the search tried
        // them before and found them unequal.
        const std::size_t both = std::min(i, j);
        // The note about the meeting point goes with the last difference of the gap: here if i
        // equals j, otherwise with the last missing or the last inserted one.
        for (std::size_t k = 0; k < both; ++k) note(link, number, "a changed", &a.held[k], &b.held[k], options, k + 1 == both && i == j ? resynced : "");
        for (std::size_t k = both; k < i; ++k) note(link, number, "a missing", &a.held[k], nullptr, options, k + 1 == i ? resynced : "");
        for (std::size_t k = both; k < j; ++k) note(link, number, "an inserted", nullptr, &b.held[k], options, k + 1 == j ? resynced : "");
        for (std::size_t k = 0; k < i; ++k) a.held.pop_front(), a.hashes.pop_front();
        for (std::size_t k = 0; k < j; ++k) b.held.pop_front(), b.hashes.pop_front();
        // The changed pairs took a place on both sides and move the position on; missing and
        // inserted ones do not.
        link.matched += both;
    }
    if (!final) return;
    // One side at least is empty by now, so at most one of these two loops does anything.
    while (!a.held.empty()) {
        note(link, number, "a missing", &a.held.front(), nullptr, options, "");
        a.held.pop_front(), a.hashes.pop_front();
    }
    while (!b.held.empty()) {
        note(link, number, "an inserted", nullptr, &b.held.front(), options, "");
        b.held.pop_front(), b.hashes.pop_front();
    }
}

int diff(const Context& c, const std::string& first, const std::string& second, const TraceOptions& options) {
    Exchanges inA, inB;
    std::string problem;
    // Both files are opened before anything is read. Exit 1 already means that the traces differ,
    // so a trace that cannot be read gives the usage exit here and below.
    if (!inA.open(first, problem) || !inB.open(second, problem)) return unreadable(c, "trace diff", problem, kUsage);
    std::map<uint32_t, LinkDiff> links;
    uint64_t total = 0;
    bool moreA = true, moreB = true;
    Exchange exchange;
    // The two are read in turns, so that neither runs far ahead of the other.
    while (moreA || moreB) {
        // One exchange is taken from each side per turn. When one trace has ended, the other is
        // read on alone, so that its remaining exchanges can still be reported.
        for (int side = 0; side < 2; ++side) {
            bool& more = side == 0 ? moreA : moreB;
            if (!more) continue;
            if (!(side == 0 ? inA : inB).next(exchange)) {
                more = false;
                continue;
            }
            // Process lines belong to no link and are left out of the comparison.
            if (exchange.process()) continue;
            LinkDiff& link = links[exchange.link()];
            Side& held = side == 0 ? link.a : link.b;
            // Only the exchanges of A are counted. The total is printed when the traces are equal,
            // and then B has as many.
            total += side == 0;
            held.hashes.push_back(hashOf(exchange));
            held.held.push_back(exchange);
            align(link, exchange.link(), options, false);
        }
    }
    // A trace that stopped reading looks like a shorter one in the loop above. Asking for a
    // problem before the final alignment keeps its absent rest from being reported as missing or
    // inserted exchanges.
    for (const Exchanges* read : {&inA, &inB})
        if (!read->problem().empty()) return unreadable(c, "trace diff", read->problem(), kUsage);
    Json differences = Json::array();
    std::string text;
    uint64_t count = 0;
    for (auto& [number, link] : links) {
        // The final call no longer waits for more input: it settles the differences still open and
        // reports what one side has left.
        align(link, number, options, true);
        count += link.differences;
        for (auto& entry : link.entries) differences.push_back(entry);
        text += link.text;
        // With 23 differences on a link, the first 20 are shown and this line says 3 more. In JSON
        // the same gap shows as difference_count being larger than the length of differences.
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

// Only declares the commands; show and diff run later, from the callbacks, when the command line
// is parsed. c is captured by reference and must still exist then.
void addTraceCommands(CLI::App& app, Context& c) {
    CLI::App* trace = app.add_subcommand("trace", "read, compare and replay exchange traces (no transport needed)")
                          ->group("Traces")
                          ->require_subcommand(1);
    // The options are bound to these objects by reference and filled during parsing, after this
    // function has returned. Shared pointers, copied into the callback, keep them alive until
    // then; locals would be gone.
    auto options = std::make_shared<TraceOptions>();
    auto file = std::make_shared<std::string>();
    CLI::App* showCommand =
        trace->add_subcommand("show", "print a trace one exchange or transfer per line, in the shop's terms");
    showCommand->add_option("FILE", *file, "the trace, as the tracer or the simulator wrote it; - reads standard input")
        ->required();
    showCommand->add_flag("--sim", options->sim, "add the simulator's meanings of statuses and codes");
    showCommand->add_flag("--segments", options->segments,
                          "one line per exchange, those of transfers too (without it a download or an upload is "
                          "one line)");
    // The flag does not set segments. That it implies --segments comes from the condition for fold
    // in show, which tests both.
    showCommand->add_flag("--hex", options->hex, "add each exchange's trace lines, with the raw bytes (implies --segments)");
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
    details(showCommand, "A transfer (open, segments, close) is one line, written where it ends: program, segments, "
                         "resends, bytes, what came of it, its time and lines. With --json every exchange has its "
                         "entry, with the id of its transfer, and data.transfers lists the transfers. A trace that "
                         "does not read gives its line and the reason, and exit 1. The trace is read a line at a "
                         "time, so a trace of any size shows in little memory.");
    showCommand->callback([&c, options, file] { c.exitCode = show(c, *file, *options); });

    auto first = std::make_shared<std::string>();
    auto second = std::make_shared<std::string>();
    // diff has its own options object, so the flags of show do not reach it. --sim changes how
    // differences are described, not what counts as one, as the comparison uses the trace lines'
    // own text.
    auto diffOptions = std::make_shared<TraceOptions>();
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
    addTraceTimelineCommand(*trace, c);
}

}  // namespace zel2cli
