/*
 * Turns the fake transport's raw call log into Call values that tests can compare, and queues the
 * replies and failures the next calls will meet. calls() reads the whole log afresh each time, and
 * sends() and receives() filter its result, so a snapshot does not follow later calls.
 */
#include "support/fake.hpp"

#include <cstring>

namespace test {

std::vector<Call> calls() {
    std::vector<Call> out;
    const uint32_t n = fake_call_count();
    for (uint32_t i = 0; i < n; ++i) {
        // One static record serves every call, so calls() must not run on two threads at once.
        static FakeCall raw;
        fake_get_call(i, &raw);
        Call c{raw.operation, raw.result, raw.link, raw.timeout, raw.capacity, raw.length, {}};
        const bool send = c.isSend();
        std::size_t count = c.length;
        if (!send && raw.result != 0) count = 0;
        // The length word may exceed what was stored: with capacity 125, at most 123 bytes count.
        if (!send && raw.capacity >= 2 && count > raw.capacity - 2u) count = raw.capacity - 2u;
        if (count > FAKE_MAX_MESSAGE) count = FAKE_MAX_MESSAGE;
        c.bytes.assign(raw.bytes, raw.bytes + count);
        out.push_back(c);
    }
    return out;
}

std::vector<Call> sends() {
    std::vector<Call> out;
    for (const Call& c : calls())
        if (c.isSend()) out.push_back(c);
    return out;
}

std::vector<Call> receives() {
    std::vector<Call> out;
    for (const Call& c : calls())
        if (!c.isSend()) out.push_back(c);
    return out;
}

void queueReply(const Bytes& reply, uint16_t busy) {
    fake_queue_reply(busy, 0, reply.data(), static_cast<uint16_t>(reply.size()));
}

void queueFailure(uint16_t result, uint16_t busy) { fake_queue_reply(busy, result, nullptr, 0); }

void queueSendFailure(uint16_t result) { fake_queue_send(result); }

// Kept out of line so that the array lies in a frame of its own, which later calls reuse.
__attribute__((noinline)) void paintStack() {
    uint8_t area[32 * 1024];
    std::memset(area, kStackPaint, sizeof area);
    // The painted area must be written although nothing reads it.
    asm volatile("" : : "r"(area) : "memory");
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace test
