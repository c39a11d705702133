/*
 * Groups the exchanges of a trace into program transfers, following at most one per link at a
 * time. The first byte of each send decides whether an exchange opens, continues or closes a
 * transfer, and place() uses that to begin, update or end the entry for the link in open_. Ended
 * transfers move to ended_, where takeEnded() hands them out in the order they ended. After the
 * last exchange, finish() must run, or transfers still in open_ never reach that queue.
 */
#include "trace_transfers.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "../sim/bytes.hpp"
#include "../src/core/protocol.hpp"
#include "zel2.h"

namespace zel2cli {

const char* Transfer::resultName() const {
    switch (result) {
        case Result::done: return "done";
        case Result::refused: return "refused";
        case Result::failed: return "failed";
        case Result::unfinished: return "unfinished";
    }
    return "done";
}

// Empty until both ends are known. The difference is divided by 1000, so 2500 ticks give 2.5.
std::optional<double> Transfer::milliseconds() const {
    if (!start || !end) return std::nullopt;
    return static_cast<double>(*end - *start) / 1000.0;
}

namespace {

// What an exchange is to a transfer.
enum class Part : uint8_t { none, open, segment, close, within };

// The kind has meaning only for open, segment and close; place() does not look at it for none or
// within.
struct Role {
    Part part = Part::none;
    Transfer::Kind kind = Transfer::Kind::download;
};

Role roleOf(const Exchange& exchange) {
    namespace rq = zel::request;
    // A receive alone, or a send whose bytes the trace does not hold, belongs
    // to the transfer under way on its link, if any.
    if (exchange.send == nullptr || exchange.send->record != zelsim::TraceLine::Record::bytes ||
        exchange.send->bytes.empty())
        return {Part::within, {}};
    using K = Transfer::Kind;
    // The check above has ruled out an empty send, so the first byte can be read.
    switch (exchange.send->bytes[0]) {
        case rq::kOpenDownload: return {Part::open, K::download};
        case rq::kDownloadSegment: return {Part::segment, K::download};
        case rq::kCloseDownload: return {Part::close, K::download};
        case rq::kOpenUpload: return {Part::open, K::upload};
        case rq::kUploadSegment: return {Part::segment, K::upload};
        case rq::kCloseUpload: return {Part::close, K::upload};
        default: return {Part::none, {}};
    }
}

}  // namespace

// Returns the id of the transfer the exchange belongs to, or 0 if it stands alone, even when it
// has just ended another transfer.
uint64_t Transfers::place(const Exchange& exchange, bool kept) {
    if (exchange.process()) {
        // A new process: an upload whose last segment came is over, whether
        // or not its process closed it (a whole-file upload does not).
        std::vector<uint32_t> over;
        // Links are collected first because end() erases from open_, which must not happen while
        // the loop walks it.
        for (const auto& [link, t] : open_)
            if (t.closed) over.push_back(link);
        for (const uint32_t link : over) end(link, {});
        return 0;
    }
    const uint32_t link = exchange.link();
    const Role role = roleOf(exchange);
    const std::string before = "no close before line " + std::to_string(exchange.line());
    auto found = open_.find(link);
    // A receive alone, or a close, with no transfer under way stands alone.
    if ((role.part == Part::within || role.part == Part::close) && found == open_.end()) return 0;
    // Another request, another open, or a segment of the other kind ends the transfer under way.
    if (found != open_.end() && (role.part == Part::none || role.part == Part::open ||
                                 (role.part != Part::within && found->second.kind != role.kind))) {
        // A close of the other kind also gets here: it ends the transfer under way, then returns 0
        // below because nothing is left for it to close.
        end(link, before);
        found = open_.end();
    }
    if (role.part == Part::none || (role.part == Part::close && found == open_.end())) return 0;
    // A segment can begin a transfer too, when its open was not seen on this link; the program
    // then has no name.
    if (found == open_.end()) {
        Transfer begun;
        begun.id = next_++;
        begun.link = link;
        begun.kind = role.kind;
        begun.program = role.part == Part::open ? transferTarget(exchange.send->bytes)
                                                : "a program the trace does not name";
        begun.firstLine = exchange.line();
        begun.start = exchange.start();
        begun.startText = exchange.first().timeText;
        found = open_.emplace(link, std::move(begun)).first;
    }
    Transfer& t = found->second;
    ++t.exchanges;
    // One kept exchange is enough to mark the whole transfer as kept.
    t.kept = t.kept || kept;
    t.lastLine = std::max(t.lastLine, exchange.lastLine());
    if (const auto end = exchange.end(); end && (!t.end || *end > *t.end)) t.end = end;
    const ExchangeOutcome outcome = describeOutcome(exchange, options_);
    std::string where = role.part == Part::open    ? "the open"
                        : role.part == Part::close ? "the close"
                                                   : "a receive";
    if (role.part == Part::segment) {
        const zelsim::Request request{exchange.send->bytes};
        const uint32_t number = request.u16(zel::kSegmentNumberAt);
        where = "segment " + std::to_string(number);
        // A number not above the highest so far is a resend: 1, 2, 2, 3 gives three segments and
        // one resend. Thanks to anySegment the first one seen counts as new whatever its number.
        if (t.anySegment && number <= t.highest) {
            ++t.resends;
        } else {
            ++t.segments;
            t.highest = number;
            t.anySegment = true;
        }
        if (!outcome.failed && !outcome.refused && !outcome.again) {
            // A download's byte count is read from the request, an upload's from the reply, so an
            // upload segment without a receive adds nothing.
            if (t.kind == Transfer::Kind::download) {
                t.bytes += request.u16(zel::kSegmentCountAt);
            } else if (exchange.receive != nullptr) {
                t.bytes += zelsim::Request{exchange.receive->bytes}.u16(zel::kSegmentCountAt);
                // The last segment ends an upload; a close may still follow, and joins it.
                if (outcome.status == ZEL_LAST_SEGMENT) t.closed = true;
            }
        }
    }
    // Only the first refusal or failure is recorded; later exchanges, good or bad, leave it as it
    // is. If both flags are set, refused wins.
    if (t.result == Transfer::Result::done && (outcome.refused || outcome.failed)) {
        t.result = outcome.refused ? Transfer::Result::refused : Transfer::Result::failed;
        t.outcome = outcome.text + " at " + where + ", line " + std::to_string(exchange.line());
        t.status = outcome.refused ? outcome.status : std::nullopt;
        t.meaning = outcome.meaning;
    }
    // Copied now because end() erases the entry that t refers to.
    const uint64_t id = t.id;
    if (role.part == Part::close) {
        // Set before end(), which would otherwise turn a done transfer into an unfinished one.
        t.closed = true;
        end(link, {});
    }
    return id;
}

void Transfers::end(uint32_t link, const std::string& why) {
    const auto found = open_.find(link);
    if (found == open_.end()) return;
    Transfer& t = found->second;
    // A refused or failed transfer keeps its own result and outcome; why is used only for one that
    // had no trouble but was not closed.
    if (t.result == Transfer::Result::done && !t.closed) {
        t.result = Transfer::Result::unfinished;
        t.outcome = why;
    }
    ended_.push_back(std::move(t));
    open_.erase(found);
}

void Transfers::finish() {
    // In the order they began.
    std::vector<std::pair<uint64_t, uint32_t>> order;
    for (const auto& [link, t] : open_) order.emplace_back(t.id, link);
    // Pairs sort by id first, and ids rise as transfers begin.
    std::sort(order.begin(), order.end());
    for (const auto& [id, link] : order) end(link, "the trace ends before its close");
}

// Gives one transfer per call; false means none is waiting and out is left untouched.
bool Transfers::takeEnded(Transfer& out) {
    if (ended_.empty()) return false;
    out = std::move(ended_.front());
    ended_.pop_front();
    return true;
}

}  // namespace zel2cli
