#include "fake_travex.h"

#include <cstring>
#include <deque>
#include <vector>

namespace {

struct Answer {
    uint16_t busy = 0;
    uint16_t result = 0;
    std::vector<uint8_t> bytes;
    bool forceLength = false;
    uint16_t lengthWord = 0;
};

struct Rule {
    uint8_t code;
    uint32_t word;
    Answer answer;
};

struct State {
    std::vector<FakeCall> calls;
    std::deque<uint16_t> sendResults;
    std::deque<Answer> replies;
    std::vector<Rule> rules;
    bool automatic = true;
    bool recording = true;
    uint16_t busyCapacityProbe = 0;
    std::vector<uint8_t> lastRequest;
    bool pending = false;  // an answer is being polled
    Answer current;
};

State& state() {
    static State s;
    return s;
}

uint16_t word(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint16_t doSend(uint16_t op, uint32_t link, void* record, uint32_t timeout) {
    State& s = state();
    auto* raw = static_cast<uint8_t*>(record);
    FakeCall call{};
    call.operation = op;
    call.link = link;
    call.timeout = timeout;
    call.length = word(raw + 2);
    const std::size_t n = call.length < FAKE_MAX_MESSAGE ? call.length : FAKE_MAX_MESSAGE;
    std::memcpy(call.bytes, raw + 4, n);
    call.result = 0;
    if (!s.sendResults.empty()) {
        call.result = s.sendResults.front();
        s.sendResults.pop_front();
    }
    if (call.result == 0) {
        s.lastRequest.assign(raw + 4, raw + 4 + n);
        s.pending = false;
    }
    if (s.recording) s.calls.push_back(call);
    return call.result;
}

Answer automaticAnswer(const std::vector<uint8_t>& request) {
    Answer a;
    const uint8_t code = request.empty() ? 0 : request[0];
    a.bytes = {code, 0, 0};
    if (code == 0x3B && request.size() >= 4) a.bytes = {code, 0, request[2], request[3]};
    // An upload segment asked for is the last one, empty, so that an
    // unscripted upload ends instead of asking for ever.
    if (code == 0x3E && request.size() >= 4) a.bytes = {code, 15, request[2], request[3], 0, 0};
    return a;
}

Answer nextAnswer() {
    State& s = state();
    const std::vector<uint8_t>& req = s.lastRequest;
    for (auto it = s.rules.begin(); it != s.rules.end(); ++it) {
        if (req.empty() || req[0] != it->code) continue;
        if (it->word != 0xFFFFFFFFu && (req.size() < 4 || word(req.data() + 2) != it->word)) continue;
        Answer a = it->answer;
        s.rules.erase(it);
        return a;
    }
    if (!s.replies.empty()) {
        Answer a = s.replies.front();
        s.replies.pop_front();
        return a;
    }
    if (s.automatic) return automaticAnswer(req);
    Answer failure;
    failure.result = 0xEEEE;
    return failure;
}

uint16_t doReceive(uint16_t op, uint32_t link, void* record, uint32_t timeout) {
    State& s = state();
    auto* raw = static_cast<uint8_t*>(record);
    FakeCall call{};
    call.operation = op;
    call.link = link;
    call.timeout = timeout;
    call.capacity = word(raw);
    if (!s.pending) {
        s.current = nextAnswer();
        s.pending = true;
    }
    if (s.current.busy > 0) {
        --s.current.busy;
        call.result = 6;
        if (s.busyCapacityProbe != 0) {
            raw[0] = static_cast<uint8_t>(s.busyCapacityProbe);
            raw[1] = static_cast<uint8_t>(s.busyCapacityProbe >> 8);
        }
        if (s.recording) s.calls.push_back(call);
        return 6;
    }
    s.pending = false;
    call.result = s.current.result;
    if (call.result == 0) {
        const std::size_t room = call.capacity >= 2 ? call.capacity - 2u : 0;
        const std::size_t stored = s.current.bytes.size() < room ? s.current.bytes.size() : room;
        if (stored > 0) std::memcpy(raw + 4, s.current.bytes.data(), stored);
        const uint16_t length = s.current.forceLength ? s.current.lengthWord : static_cast<uint16_t>(stored);
        raw[2] = static_cast<uint8_t>(length);
        raw[3] = static_cast<uint8_t>(length >> 8);
        call.length = length;
        std::memcpy(call.bytes, raw + 4, stored < FAKE_MAX_MESSAGE ? stored : FAKE_MAX_MESSAGE);
    }
    if (s.recording) s.calls.push_back(call);
    return call.result;
}

Answer makeAnswer(uint16_t busy, uint16_t result, const uint8_t* bytes, uint16_t length) {
    Answer a;
    a.busy = busy;
    a.result = result;
    if (bytes != nullptr) a.bytes.assign(bytes, bytes + length);
    return a;
}

}  // namespace

extern "C" {

void fake_reset(void) { state() = State{}; }

void fake_queue_send(uint16_t result) { state().sendResults.push_back(result); }

void fake_queue_reply(uint16_t busy, uint16_t result, const uint8_t* bytes, uint16_t length) {
    state().replies.push_back(makeAnswer(busy, result, bytes, length));
}

void fake_queue_reply_length(uint16_t busy, uint16_t result, const uint8_t* bytes, uint16_t length,
                             uint16_t lengthWord) {
    Answer a = makeAnswer(busy, result, bytes, length);
    a.forceLength = true;
    a.lengthWord = lengthWord;
    state().replies.push_back(a);
}

void fake_rule(uint8_t code, uint32_t word, uint16_t result, const uint8_t* bytes, uint16_t length) {
    state().rules.push_back(Rule{code, word, makeAnswer(0, result, bytes, length)});
}

void fake_busy_capacity_probe(uint16_t value) { state().busyCapacityProbe = value; }

void fake_record(int on) { state().recording = on != 0; }

void fake_auto(int on) { state().automatic = on != 0; }

uint32_t fake_call_count(void) { return static_cast<uint32_t>(state().calls.size()); }

int fake_get_call(uint32_t index, FakeCall* out) {
    if (index >= state().calls.size() || out == nullptr) return 0;
    *out = state().calls[index];
    return 1;
}

uint16_t FAKE_TRAVEX_CALL travex_send(uint32_t link, void* record) { return doSend(FAKE_SEND, link, record, 0); }
uint16_t FAKE_TRAVEX_CALL travex_receive(uint32_t link, void* record) {
    return doReceive(FAKE_RECEIVE, link, record, 0);
}
uint16_t FAKE_TRAVEX_CALL travex_receive_timeout(uint32_t link, void* record, uint32_t timeout) {
    return doReceive(FAKE_RECEIVE_TIMEOUT, link, record, timeout);
}
uint16_t FAKE_TRAVEX_CALL travex_send_timeout(uint32_t link, void* record, uint32_t timeout) {
    return doSend(FAKE_SEND_TIMEOUT, link, record, timeout);
}
uint16_t FAKE_TRAVEX_CALL travex_send_long(uint32_t link, void* record) {
    return doSend(FAKE_SEND_LONG, link, record, 0);
}

}  // extern "C"
