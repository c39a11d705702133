// What the benchmarks share: the pairs they register, and the least work an
// exchange can do, which every baseline is made of.
#pragma once

#include <benchmark/benchmark.h>
#include <sched.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "bytes.hpp"
#include "instant_travex.h"

namespace bench {

inline constexpr uint32_t kLink = 1;

// An exchange pair's subject and its baseline are reported as the subject's
// time over the baseline's (goal: at most 1.2). A transfer's limit and the
// driver are reported as the limit's time over the driver's, its share of
// the limit (goal: at least 0.95). Info rows are reported alone.
enum class Goal { Exchange, Transfer, Info };

using Case = void (*)(benchmark::State&);

// Registers "zel2/NAME" and "baseline/NAME" (or "limit/LIMIT" once, for a
// transfer) and a row of the table for them.
void exchangePair(const std::string& name, Case subject, Case baseline);
void transferPair(const std::string& name, const std::string& limit, std::function<void(benchmark::State&)> subject,
                  std::function<void(benchmark::State&)> limitCase);
void info(const std::string& name, std::function<void(benchmark::State&)> body);

void registerExchanges();
void registerTransfers();
// Removes the local files the transfer cases made.
void removeTransferFiles();

// A record of the baselines' own, big enough for a long segment.
struct Raw {
    alignas(4) uint8_t bytes[4 + 984];
    uint8_t* message() { return bytes + 4; }
    // The record's words (the capacity, the length) and the message's.
    zelsim::Request record() const { return zelsim::Request(bytes); }
    zelsim::Request reply() const { return zelsim::Request({bytes + 4, sizeof bytes - 4}); }
};

using SendOp = uint16_t (*)(uint32_t, void*);

// memcpy and memset as the library makes them: a small count known when
// compiled inline, any other through the C library's routine. Expanded inline
// (rep movs, rep stos), such counts cost more than the routine takes.
[[gnu::always_inline]] inline void copy(void* to, const void* from, std::size_t count) {
    if (!(__builtin_constant_p(count) && count <= 32)) asm("" : "+r"(count));
    std::memcpy(to, from, count);
}
[[gnu::always_inline]] inline void clear(void* to, std::size_t count) {
    if (!(__builtin_constant_p(count) && count <= 32)) asm("" : "+r"(count));
    std::memset(to, 0, count);
}

// The request's message is in place; sends it with its length, clears the
// reply record (capacity - 2 bytes, the length word), sets the capacity and
// receives until the transport has the reply. (x86 hosts: little-endian.)
inline uint16_t minimalExchange(SendOp send, Raw& request, std::size_t length, Raw& reply, uint16_t capacity) {
    request.bytes[2] = static_cast<uint8_t>(length);
    request.bytes[3] = static_cast<uint8_t>(length >> 8);
    if (const uint16_t rc = send(kLink, request.bytes); rc != 0) return rc;
    // The message area cleared, then both words in one store: the transport
    // reads the capacity word at once.
    clear(reply.message(), capacity - 2u);
    const uint32_t words = capacity;
    std::memcpy(reply.bytes, &words, sizeof words);
    uint16_t rc;
    while ((rc = travex_receive(kLink, reply.bytes)) == 6) sched_yield();
    return rc;
}

// A request given as bytes: one memcpy into the record, then the exchange.
inline uint16_t minimalExchange(SendOp send, Raw& request, const uint8_t* bytes, std::size_t length, Raw& reply,
                                uint16_t capacity) {
    copy(request.message(), bytes, length);
    return minimalExchange(send, request, length, reply, capacity);
}

// A download segment: header written, data copied, the echo and the status tested.
inline uint16_t minimalSegment(SendOp send, Raw& q, Raw& r, uint16_t number, const uint8_t* data, std::size_t bytes) {
    uint8_t* m = q.message();
    m[0] = 0x3B;
    m[1] = 0;
    m[2] = static_cast<uint8_t>(number);
    m[3] = static_cast<uint8_t>(number >> 8);
    m[4] = static_cast<uint8_t>(bytes);
    m[5] = static_cast<uint8_t>(bytes >> 8);
    copy(m + 6, data, bytes);
    const uint16_t rc = minimalExchange(send, q, 6 + bytes, r, 6);
    if (rc != 0) return rc;
    if (r.reply().u16(2) != number) return 25;
    return r.message()[1];
}

}  // namespace bench
