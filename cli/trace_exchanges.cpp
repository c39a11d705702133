/*
 * Pairs the sends and receives of a trace into exchanges, then gives each its wording, its
 * duration and a verdict on whether it is kept. Exchanges is opened once and pulled with next,
 * which reads lines, hands them to take and gives exchanges out in the order they began.
 * describeOutcome, requestOf and milliseconds read an exchange through its send and receive
 * pointers. TraceFilter builds on them: prepare reads the options and has to run before keeps.
 */
#include "trace_exchanges.hpp"

#include <cstdio>
#include <filesystem>
#include <utility>
#include <vector>

#include "../sim/bytes.hpp"
#include "../src/core/protocol.hpp"
#include "common.hpp"
#include "local_files.hpp"

namespace zel2cli {

using zelsim::TraceLine;

// ---- Exchanges ----------------------------------------------------------------------

bool openTrace(zelsim::TraceFile& reader, const std::string& file, std::string& problem) {
    zelsim::TraceProblem read;
    // The name "-" goes to the reader as it stands; other names pass through localPath first.
    if (reader.open(file == "-" ? std::filesystem::path("-") : localPath(file), read)) return true;
    problem = "the trace \"" + file + "\" " + read.reason;
    return false;
}

bool Exchanges::open(const std::string& file, std::string& problem) {
    if (!openTrace(reader_, file, problem)) return false;
    name_ = file;
    return true;
}

// Reads until the front of held_ can go: it is complete, the trace has ended, or more than kHeld
// exchanges are held. Only the front is given out, so a finished exchange waits behind an older
// open one. The kHeld limit bounds memory when a reply stays away; a reply that comes after its
// send was let go becomes an exchange of its own.
bool Exchanges::next(Exchange& out) {
    while (true) {
        if (!held_.empty() && (done_ || held_.front().complete || held_.size() > kHeld)) {
            out = std::move(held_.front().exchange);
            // take fills in the lines only, so bind runs once the exchange has its final place in
            // out and before its link is read.
            out.bind();
            // The link may by now wait on a newer send with another serial; erasing that entry
            // would part the newer send from its reply.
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
                // A trace that fails to read gives out nothing more, not even what is held;
                // problem_ tells this from a plain end.
                held_.clear();
                return false;
            }
            // At a plain end the loop goes round with done_ set and gives out what is left, open
            // sends included.
            continue;
        }
        take(std::move(line));
    }
}

// Serials run without gaps through held_, so the distance from first_ is the position: with first_
// 5 and three held, serial 6 is at index 1, while 4 has gone and 8 is not there yet. The first
// test also keeps the unsigned subtraction from wrapping.
Exchanges::Held* Exchanges::find(uint64_t serial) {
    if (serial < first_ || serial - first_ >= held_.size()) return nullptr;
    return &held_[static_cast<std::size_t>(serial - first_)];
}

void Exchanges::take(TraceLine line) {
    if (line.process) {
        Exchange exchange;
        exchange.processLine = std::move(line);
        held_.push_back({next_++, std::move(exchange), true});
        return;
    }
    // Copied now because the line is moved away before the link is last used.
    const uint32_t link = line.link;
    if (line.send()) {
        // A new exchange: whatever waited on the link gets no reply.
        if (const auto found = waiting_.find(link); found != waiting_.end()) {
            // Left open, the older send would hold back the exchanges behind it until the trace
            // ends or kHeld is passed.
            if (Held* held = find(found->second)) held->complete = true;
            waiting_.erase(found);
        }
        // A send that failed gets no reply, so it is complete at once and leaves no entry in
        // waiting_.
        const bool waits = line.result == 0;
        Exchange exchange;
        exchange.sendLine = std::move(line);
        // Has to come before next_ is raised below, so that the entry holds this exchange's own
        // serial.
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
    // A reply with no send waiting on its link stands alone, with no send line.
    Exchange exchange;
    exchange.receiveLine = std::move(line);
    held_.push_back({next_++, std::move(exchange), true});
}

// ---- Requests and replies in the shop's terms ----------------------------------------

std::string meaningOf(unsigned code, const TraceOptions& options) {
    return options.sim ? simulatorMeaning(code) : std::string();
}

namespace {

std::string controllerStatus(unsigned status, const TraceOptions& options) {
    std::string text = "controller status " + std::to_string(status);
    if (const std::string meaning = meaningOf(status, options); !meaning.empty()) text += " (" + meaning + ")";
    return text;
}

std::string transportResult(unsigned result, const TraceOptions& options) {
    char text[32];
    // Decimal and hexadecimal together: 16 shows as "16 (0x0010)".
    std::snprintf(text, sizeof text, "%u (0x%04X)", result, result);
    std::string shown = text;
    if (const std::string meaning = meaningOf(result, options); !meaning.empty()) shown += ", " + meaning;
    return shown;
}

ExchangeOutcome failure(std::string text, std::string meaning = {}) {
    ExchangeOutcome out;
    out.text = std::move(text);
    out.failed = true;
    out.meaning = std::move(meaning);
    return out;
}

ExchangeOutcome plain(std::string text, std::optional<unsigned> status = std::nullopt) {
    ExchangeOutcome out;
    out.text = std::move(text);
    out.status = status;
    return out;
}

}  // namespace

// The reply's status byte: services answer F5 0 STATUS, the block services
// F5 STATUS, a negative reply FD STATUS STATUS, everything else CODE STATUS.
ExchangeOutcome describeOutcome(const Exchange& exchange, const TraceOptions& options) {
    // The checks run from the transport inwards: the send, the presence of a reply, its transport
    // result, and only then its bytes.
    if (exchange.send != nullptr && exchange.send->result != 0)
        return failure("send failed, transport result " + transportResult(exchange.send->result, options),
                       meaningOf(exchange.send->result, options));
    if (exchange.receive == nullptr) return failure("no reply in the trace");
    const TraceLine& receive = *exchange.receive;
    if (receive.result != 0)
        return failure("receive failed, transport result " + transportResult(receive.result, options),
                       meaningOf(receive.result, options));
    if (receive.record == TraceLine::Record::null) return failure("received into no record");
    const std::vector<uint8_t>& reply = receive.bytes;
    const zelsim::Request b{reply};
    if (reply.empty()) return failure("empty reply");
    const auto refusal = [&](std::string text, unsigned status) {
        ExchangeOutcome out;
        out.text = std::move(text);
        out.status = status;
        out.refused = true;
        out.meaning = meaningOf(status, options);
        return out;
    };
    if (b.u8(0) == zel::kNegativeReply) return refusal("negative, " + controllerStatus(b.u8(1), options), b.u8(1));
    const std::vector<uint8_t> none;
    const std::vector<uint8_t>& request = exchange.send != nullptr ? exchange.send->bytes : none;
    // A reply's first byte is the same for block and other services, so only the request tells
    // them apart. With no send in the exchange, the status is looked for at byte 2.
    const bool block = b.u8(0) == zel::request::kService && request.size() > 1 &&
                       (request[1] == zel::service::kReadBlock || request[1] == zel::service::kWriteBlock);
    const std::size_t at = b.u8(0) == zel::request::kService && !block ? 2 : 1;
    if (reply.size() <= at) return plain("reply of " + std::to_string(reply.size()) + " bytes");
    const unsigned status = reply[at];
    if (b.u8(0) == zel::request::kUploadSegment && (status == 0 || status == ZEL_LAST_SEGMENT)) {
        // A segment's reply carries its number and count: one too short for them is no segment.
        if (reply.size() < zel::kSegmentHeader)
            return failure("a segment reply of " + std::to_string(reply.size()) + " bytes, short of its header");
        const std::string segment = "segment " + std::to_string(b.u16(zel::kSegmentNumberAt)) + ", " +
                                    std::to_string(b.u16(zel::kSegmentCountAt)) + " bytes";
        return plain(status == 0 ? segment : "last " + segment, status);
    }
    if (status == 0) return plain("accepted", status);
    // A segment asked for again is part of a download's normal course, so it sets again and not
    // refused, and has to be caught before the refusal below.
    if (b.u8(0) == zel::request::kDownloadSegment && status == ZEL_REPEAT_SEGMENT) {
        ExchangeOutcome out = plain("asked again, " + controllerStatus(status, options), status);
        out.again = true;
        out.meaning = meaningOf(status, options);
        return out;
    }
    return refusal("refused, " + controllerStatus(status, options), status);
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

// With one side only, the time is that call's own duration, if recorded. With both, it runs from
// the start of the send to the end of the receive: 1000 to 3500 microseconds gives 2.5.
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

// ---- Filters --------------------------------------------------------------------------

std::optional<LineRange> lineRange(const std::string& text) {
    const std::size_t dash = text.find('-');
    if (dash == std::string::npos) return std::nullopt;
    const auto part = [](const std::string& digits, std::size_t fallback) -> std::optional<std::size_t> {
        if (digits.empty()) return fallback;
        // Eighteen digits fit in 64 bits, so stoull cannot throw for range.
        if (digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
        return static_cast<std::size_t>(std::stoull(digits));
    };
    // An open side takes the widest bound: "-9" is 0 to 9, "5-" runs from 5 to SIZE_MAX. In
    // "3-4-5" the second part is "4-5", which fails the digit test.
    const auto first = part(text.substr(0, dash), 0), last = part(text.substr(dash + 1), SIZE_MAX);
    if (!first || !last || *last < *first) return std::nullopt;
    return LineRange{*first, *last};
}

bool TraceFilter::prepare(std::string& problem) {
    if (!options_.lines.empty()) {
        const auto range = lineRange(options_.lines);
        if (!range) {
            problem = "--lines " + options_.lines + " does not read: A-B, A- or -B";
            return false;
        }
        lines_ = *range;
    }
    // With no filter set, keeps returns true before it decodes anything.
    any_ = !options_.lines.empty() || options_.link || !options_.kind.empty() || !options_.from.empty() ||
           !options_.to.empty();
    return true;
}

// Times compare as text. The upper bound is matched against as many characters as it has, so a
// bound ending in 03:30 still keeps 03:30:59. A line without a time fails as soon as either bound
// is given.
bool TraceFilter::timeKept(const std::string& timeText) const {
    if (!options_.from.empty() && (timeText.empty() || timeText < options_.from)) return false;
    if (!options_.to.empty() && (timeText.empty() || timeText.substr(0, options_.to.size()) > options_.to))
        return false;
    return true;
}

bool TraceFilter::kindMatches(const Exchange& exchange, const ExchangeOutcome& outcome) const {
    const std::string& kind = options_.kind;
    if (kind.empty()) return true;
    const std::string request = requestOf(exchange).kind;
    if (kind == "refusals") return outcome.refused;
    // Failures are transport results other than 0; a missing or empty reply does not count here,
    // though describeOutcome marks it failed.
    if (kind == "failures")
        return (exchange.send != nullptr && exchange.send->result != 0) ||
               (exchange.receive != nullptr && exchange.receive->result != 0);
    if (kind == "download") return request.find("download") != std::string::npos;
    if (kind == "upload") return request.find("upload") != std::string::npos;
    return request == kind;
}

bool TraceFilter::keeps(const Exchange& exchange) const {
    if (!any_) return true;
    const std::size_t line = exchange.line();
    if (line < lines_.first || line > lines_.last) return false;
    // A process line has no link or kind to match, so either filter drops it; the time bounds are
    // not applied to it.
    if (exchange.process()) return !options_.link && options_.kind.empty();
    if (options_.link && exchange.link() != *options_.link) return false;
    if (!timeKept(exchange.first().timeText)) return false;
    return kindMatches(exchange, describeOutcome(exchange, options_));
}

}  // namespace zel2cli
