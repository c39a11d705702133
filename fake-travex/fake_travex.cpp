/*
 * Plays the transport library in memory, so that a test can script what each send and receive
 * answers and read back the calls made. A successful send stores the request on its link; the
 * first receive after it picks an answer from the rules, the queued replies or the automatic
 * controller, applies a planned fault, and keeps that answer until it is delivered. Scripts, links
 * and recorded calls live in one state behind one mutex, which the fake_ functions and the send
 * and receive paths take. Call fake_reset before a new scenario, then set up the script, then run
 * the code under test.
 */
#include "fake_travex.h"

#include "bytes.hpp"

#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

namespace {

// One prepared reply. busy is how many receives answer busy before it is delivered. With a nonzero
// result no bytes are handed over. forceLength makes the record's length word lengthWord instead
// of the number of bytes stored.
struct Answer {
    uint16_t busy = 0;
    uint16_t result = 0;
    std::vector<uint8_t> bytes;
    bool forceLength = false;
    uint16_t lengthWord = 0;
};

// Answers one request whose first byte is code and whose word at offset 2 is word; 0xFFFFFFFF,
// which no 16-bit word can equal, accepts any request with that code.
struct Rule {
    uint8_t code;
    uint32_t word;
    Answer answer;
};

// What a test scripts: for one link, or for every link (the shared script).
struct Script {
    std::deque<uint16_t> sendResults;
    std::deque<Answer> replies;
    std::vector<Rule> rules;
};

// Where one link's exchange stands.
struct Link {
    Script script;
    std::vector<uint8_t> lastRequest;
    bool pending = false;   // an answer is being polled
    bool awaiting = false;  // a request went out and its reply has not been collected
    bool held = false;      // receives answer busy until released
    uint32_t polls = 0;     // receives, busy ones included
    uint16_t fault = 0;     // a FakeFault to apply to the answer being prepared
    uint16_t faultCode = 0;
    Answer current;
};

// exchange is the zero-based number of a send attempt, counted over all links: 2 means the third
// send since the reset. The default is a number that ordinary runs do not reach.
struct Fault {
    uint32_t exchange = UINT32_MAX;
    uint16_t kind = 0;
    uint16_t code = 0;
};

struct State {
    std::vector<FakeCall> calls;
    Script shared;
    std::map<uint32_t, Link> links;
    uint32_t scriptedLink = FAKE_EVERY_LINK;
    bool automatic = true;
    bool recording = true;
    uint16_t busyCapacityProbe = 0;
    std::vector<uint8_t> uploadContent;
    bool uploadContentSet = false;
    uint32_t exchanges = 0;  // send attempts since the reset
    Fault fault;
};

constexpr std::size_t kUploadChunk = 122;

// Taken by the extern "C" entry points or by doSend and doReceive, never by the other helpers: the
// mutex is not recursive, so a helper that locked again would hang. It stays outside State so that
// fake_reset can replace the state while holding it.
std::mutex& lock() {
    static std::mutex m;
    return m;
}

State& state() {
    static State s;
    return s;
}

// Indexing the map creates the link when it is new, so a link can be scripted before its first
// send.
Script& scripted() {
    State& s = state();
    return s.scriptedLink == FAKE_EVERY_LINK ? s.shared : s.links[s.scriptedLink].script;
}

// A record's capacity or length word; a message's word, 0 unless both of its
// bytes are there.
uint16_t wordOf(const uint8_t* record, std::size_t at) { return zelsim::Request({record, at + 2}).u16(at); }

uint16_t wordAt(const std::vector<uint8_t>& bytes, std::size_t at) {
    return bytes.size() >= at + 2 ? zelsim::Request(bytes).u16(at) : 0;
}

// Writes the low byte first and pads a short message with zeros: a word put at 4 into a 3-byte
// message makes it 6 bytes long.
void putWord(std::vector<uint8_t>& bytes, std::size_t at, uint16_t value) {
    if (bytes.size() < at + 2) bytes.resize(at + 2, 0);
    bytes[at] = static_cast<uint8_t>(value);
    bytes[at + 1] = static_cast<uint8_t>(value >> 8);
}

uint16_t doSend(uint16_t op, uint32_t link, void* record, uint32_t timeout) {
    const std::lock_guard guard(lock());
    State& s = state();
    Link& l = s.links[link];
    auto* raw = static_cast<uint8_t*>(record);
    FakeCall call{};
    call.operation = op;
    call.link = link;
    call.timeout = timeout;
    call.length = wordOf(raw, 2);
    // The copy is cut at FAKE_MAX_MESSAGE, while call.length keeps the length the caller gave. The
    // message starts at byte 4 of the record, behind the capacity and length words.
    const std::size_t n = call.length < FAKE_MAX_MESSAGE ? call.length : FAKE_MAX_MESSAGE;
    std::memcpy(call.bytes, raw + 4, n);
    call.result = 0;
    Script& own = l.script;
    // One scripted result is used up per send, the link's own before the shared ones; with
    // neither, the send succeeds.
    if (!own.sendResults.empty()) {
        call.result = own.sendResults.front();
        own.sendResults.pop_front();
    } else if (!s.shared.sendResults.empty()) {
        call.result = s.shared.sendResults.front();
        s.shared.sendResults.pop_front();
    }
    // Failed sends count too, and the comparison uses the value before the increment, so the first
    // send is exchange 0.
    const bool faulted = s.exchanges++ == s.fault.exchange;
    // Drops a fault left by an earlier exchange whose answer was never prepared, so that it cannot
    // hit this one.
    l.fault = 0;
    if (faulted && s.fault.kind == FAKE_FAULT_SEND) call.result = s.fault.code;
    // Only a successful send replaces the request. Clearing pending throws away an answer not yet
    // collected, so the next receive prepares a new one; after a failed send the earlier exchange
    // stands as it was.
    if (call.result == 0) {
        l.lastRequest.assign(raw + 4, raw + 4 + n);
        l.pending = false;
        l.awaiting = true;
        if (faulted) {
            l.fault = s.fault.kind;
            l.faultCode = s.fault.code;
        }
    }
    if (s.recording) s.calls.push_back(call);
    return call.result;
}

// The automatic controller's upload segment: the stored content in chunks of
// 122 bytes, the one that reaches the end marked last.
Answer uploadAnswer(uint16_t number) {
    const State& s = state();
    Answer a;
    // The six bytes ahead of the data: request code, status, segment number and byte count, both
    // words low byte first. As it stands it is an empty last segment.
    a.bytes = {0x3E, 15, static_cast<uint8_t>(number), static_cast<uint8_t>(number >> 8), 0, 0};
    if (!s.uploadContentSet) return a;
    const std::size_t size = s.uploadContent.size();
    // Segments count from 1. Number 0 is mapped past the end, so it takes the same refusal as a
    // number that is too high.
    const std::size_t from = number == 0 ? size + 1 : (number - 1u) * kUploadChunk;
    // With 250 bytes stored, segments 1 and 2 carry 122 each, segment 3 starts at 244 with 6 and
    // is marked last, and segment 4 is refused. With 244 bytes, segment 2 is already last and
    // segment 3, starting right at the end, is refused. Empty content still gets its segment 1.
    if (from > size || (from == size && size != 0)) {
        a.bytes[1] = 9;  // no such segment
        return a;
    }
    const std::size_t count = size - from < kUploadChunk ? size - from : kUploadChunk;
    a.bytes[1] = from + kUploadChunk >= size ? 15 : 0;
    putWord(a.bytes, 4, static_cast<uint16_t>(count));
    a.bytes.insert(a.bytes.end(), s.uploadContent.begin() + static_cast<std::ptrdiff_t>(from),
                   s.uploadContent.begin() + static_cast<std::ptrdiff_t>(from + count));
    return a;
}

Answer automaticAnswer(const std::vector<uint8_t>& request) {
    Answer a;
    const uint8_t code = request.empty() ? 0 : request[0];
    a.bytes = {code, 0, 0};
    if (code == 0x3B && request.size() >= 4) a.bytes = {code, 0, request[2], request[3]};
    // An upload segment asked for is the last one, empty, unless a test stored
    // content, so that an unscripted upload ends instead of asking for ever.
    if (code == 0x3E && request.size() >= 4) a = uploadAnswer(wordAt(request, 2));
    return a;
}

// Takes the first match in the order the rules were added and removes it, so a rule answers once.
// The answer is copied out before the erase, which destroys it.
bool takeRule(Script& script, const std::vector<uint8_t>& req, Answer& out) {
    for (auto it = script.rules.begin(); it != script.rules.end(); ++it) {
        if (req.empty() || req[0] != it->code) continue;
        if (it->word != 0xFFFFFFFFu && (req.size() < 4 || wordAt(req, 2) != it->word)) continue;
        out = it->answer;
        script.rules.erase(it);
        return true;
    }
    return false;
}

bool takeReply(Script& script, Answer& out) {
    if (script.replies.empty()) return false;
    out = script.replies.front();
    script.replies.pop_front();
    return true;
}

Answer scriptedAnswer(Link& l) {
    State& s = state();
    const std::vector<uint8_t>& req = l.lastRequest;
    Answer a;
    // The short-circuit matters: only the source that supplies the answer is used up. Rules go
    // before queued replies, so a shared rule wins even over a reply queued for this very link.
    if (takeRule(l.script, req, a) || takeRule(s.shared, req, a) || takeReply(l.script, a) || takeReply(s.shared, a))
        return a;
    if (s.automatic) return automaticAnswer(req);
    // With the automatic controller off, an unscripted request fails with this result instead of
    // looking answered.
    a.result = 0xEEEE;
    return a;
}

// The answer with the fault of its exchange applied.
Answer nextAnswer(Link& l) {
    // The scripted answer is taken first, so a fault uses up its rule or reply as well. Faults
    // that alter bytes also set the result to 0, because bytes are only delivered then.
    Answer a = scriptedAnswer(l);
    const uint16_t code = l.faultCode;
    switch (l.fault) {
        case FAKE_FAULT_RECEIVE:
            a.result = code;
            break;
        case FAKE_FAULT_NEGATIVE:
            a.result = 0;
            a.bytes = {0xFD, static_cast<uint8_t>(code), static_cast<uint8_t>(code)};
            break;
        case FAKE_FAULT_TRUNCATE:
            a.result = 0;
            if (a.bytes.size() > code) a.bytes.resize(code);
            break;
        case FAKE_FAULT_COUNT:
            a.result = 0;
            // The sum wraps at 16 bits, so a code can also lower the count: 122 with code 1 gives
            // 123, with code 0xFFFF it gives 121.
            putWord(a.bytes, 4, static_cast<uint16_t>(wordAt(a.bytes, 4) + code));
            break;
        case FAKE_FAULT_ECHO:
            a.result = 0;
            putWord(a.bytes, 2, static_cast<uint16_t>(wordAt(a.bytes, 2) + code));
            break;
        default:
            break;
    }
    l.fault = 0;
    return a;
}

uint16_t doReceive(uint16_t op, uint32_t link, void* record, uint32_t timeout) {
    const std::lock_guard guard(lock());
    State& s = state();
    Link& l = s.links[link];
    auto* raw = static_cast<uint8_t*>(record);
    FakeCall call{};
    call.operation = op;
    call.link = link;
    call.timeout = timeout;
    call.capacity = wordOf(raw, 0);
    ++l.polls;
    // The answer is prepared once and kept through the busy polls; otherwise each poll would use
    // up another scripted reply.
    if (!l.pending) {
        l.current = nextAnswer(l);
        l.pending = true;
    }
    if (l.held || l.current.busy > 0) {
        // A hold does not use up the busy count: an answer with busy 2 still answers busy twice
        // after the release.
        if (!l.held) --l.current.busy;
        call.result = 6;
        // Overwrites the capacity word in the caller's record on a busy answer. A caller that
        // polls again without setting it anew then shows the changed value in the next call's
        // capacity.
        if (s.busyCapacityProbe != 0) {
            raw[0] = static_cast<uint8_t>(s.busyCapacityProbe);
            raw[1] = static_cast<uint8_t>(s.busyCapacityProbe >> 8);
        }
        // A held link is polled for as long as the test wants: not recorded.
        if (s.recording && !l.held) s.calls.push_back(call);
        return 6;
    }
    // A nonzero result also ends the exchange, so the link no longer counts as unanswered.
    l.pending = false;
    l.awaiting = false;
    call.result = l.current.result;
    if (call.result == 0) {
        // The capacity includes the two bytes of the length word: 130 leaves room for 128. Below 2
        // the room is 0, since the subtraction would wrap to a huge number.
        const std::size_t room = call.capacity >= 2 ? call.capacity - 2u : 0;
        const std::size_t stored = l.current.bytes.size() < room ? l.current.bytes.size() : room;
        if (stored > 0) std::memcpy(raw + 4, l.current.bytes.data(), stored);
        // Normally the bytes that fitted, so an answer cut by a small capacity reports the cut
        // length.
        const uint16_t length = l.current.forceLength ? l.current.lengthWord : static_cast<uint16_t>(stored);
        raw[2] = static_cast<uint8_t>(length);
        raw[3] = static_cast<uint8_t>(length >> 8);
        call.length = length;
        std::memcpy(call.bytes, raw + 4, stored < FAKE_MAX_MESSAGE ? stored : FAKE_MAX_MESSAGE);
    }
    if (s.recording) s.calls.push_back(call);
    return call.result;
}

// Copies the bytes, so the caller's buffer may go afterwards; a null pointer gives an empty answer
// whatever length says.
Answer makeAnswer(uint16_t busy, uint16_t result, const uint8_t* bytes, uint16_t length) {
    Answer a;
    a.busy = busy;
    a.result = result;
    if (bytes != nullptr) a.bytes.assign(bytes, bytes + length);
    return a;
}

}  // namespace

extern "C" {

// Also lifts holds, zeroes the counters and turns recording and the automatic controller back on.
void fake_reset(void) {
    const std::lock_guard guard(lock());
    state() = State{};
}

// Affects only what is queued afterwards; scripts already set up stay with their link.
void fake_script_link(uint32_t link) {
    const std::lock_guard guard(lock());
    state().scriptedLink = link;
}

void fake_queue_send(uint16_t result) {
    const std::lock_guard guard(lock());
    scripted().sendResults.push_back(result);
}

void fake_queue_reply(uint16_t busy, uint16_t result, const uint8_t* bytes, uint16_t length) {
    const std::lock_guard guard(lock());
    scripted().replies.push_back(makeAnswer(busy, result, bytes, length));
}

// Lets the length word disagree with the bytes supplied, for instance 10 bytes announced as 200.
void fake_queue_reply_length(uint16_t busy, uint16_t result, const uint8_t* bytes, uint16_t length,
                             uint16_t lengthWord) {
    const std::lock_guard guard(lock());
    Answer a = makeAnswer(busy, result, bytes, length);
    a.forceLength = true;
    a.lengthWord = lengthWord;
    scripted().replies.push_back(a);
}

void fake_rule(uint8_t code, uint32_t word, uint16_t result, const uint8_t* bytes, uint16_t length) {
    const std::lock_guard guard(lock());
    scripted().rules.push_back(Rule{code, word, makeAnswer(0, result, bytes, length)});
}

void fake_busy_capacity_probe(uint16_t value) {
    const std::lock_guard guard(lock());
    state().busyCapacityProbe = value;
}

void fake_record(int on) {
    const std::lock_guard guard(lock());
    state().recording = on != 0;
}

void fake_auto(int on) {
    const std::lock_guard guard(lock());
    state().automatic = on != 0;
}

// Null bytes store empty content, which differs from none stored: segment 2 is then refused, while
// without content every number gets an empty last segment.
void fake_upload_content(const uint8_t* bytes, uint32_t length) {
    const std::lock_guard guard(lock());
    State& s = state();
    s.uploadContent.assign(bytes, bytes + (bytes != nullptr ? length : 0));
    s.uploadContentSet = true;
}

// Holds one fault at a time; a second call replaces the first. To hit the next send, pass the
// current fake_exchange_count.
void fake_fault(uint32_t exchange, uint16_t kind, uint16_t code) {
    const std::lock_guard guard(lock());
    state().fault = Fault{exchange, kind, code};
}

uint32_t fake_exchange_count(void) {
    const std::lock_guard guard(lock());
    return state().exchanges;
}

void fake_hold(uint32_t link, int on) {
    const std::lock_guard guard(lock());
    state().links[link].held = on != 0;
}

// Includes the polls of a held link, which the call list leaves out.
uint32_t fake_polls(uint32_t link) {
    const std::lock_guard guard(lock());
    return state().links[link].polls;
}

// Counts links, not requests: two sends on one link without a receive count once.
uint32_t fake_unanswered(void) {
    const std::lock_guard guard(lock());
    uint32_t n = 0;
    for (const auto& entry : state().links)
        if (entry.second.awaiting) ++n;
    return n;
}

uint32_t fake_call_count(void) {
    const std::lock_guard guard(lock());
    return static_cast<uint32_t>(state().calls.size());
}

// Returns 0 and leaves out untouched when the index is past the end.
int fake_get_call(uint32_t index, FakeCall* out) {
    const std::lock_guard guard(lock());
    if (index >= state().calls.size() || out == nullptr) return 0;
    *out = state().calls[index];
    return 1;
}

// The plain forms pass 0 as time-out. A time-out is only recorded and nothing here waits for it.
uint16_t TRAVEX_CALL travex_send(uint32_t link, void* record) { return doSend(FAKE_SEND, link, record, 0); }
uint16_t TRAVEX_CALL travex_receive(uint32_t link, void* record) {
    return doReceive(FAKE_RECEIVE, link, record, 0);
}
uint16_t TRAVEX_CALL travex_receive_timeout(uint32_t link, void* record, uint32_t timeout) {
    return doReceive(FAKE_RECEIVE_TIMEOUT, link, record, timeout);
}
uint16_t TRAVEX_CALL travex_send_timeout(uint32_t link, void* record, uint32_t timeout) {
    return doSend(FAKE_SEND_TIMEOUT, link, record, timeout);
}
uint16_t TRAVEX_CALL travex_send_long(uint32_t link, void* record) {
    return doSend(FAKE_SEND_LONG, link, record, 0);
}

}  // extern "C"
