/*
 * Turns a byte string into the behaviour of a transport: every outcome of a send or receive is
 * drawn from the same stream that the target draws its own choices from. A successful send keeps
 * its request, the next receive builds an answer to it, and later polls use up that answer's busy
 * count before it is delivered. Finished calls go to a log, and failure codes to a list that can
 * be queried. All of it is one shared state without a lock, so calls must come one at a time,
 * after fuzz_link_begin.
 */
#include "fuzz_link.h"

#include <cstring>
#include <initializer_list>

#include "bytes.hpp"

namespace {

constexpr std::size_t kLogBytes = 1u << 20;
constexpr std::size_t kLogEvents = 8192;
constexpr std::size_t kCodes = 64;
// The longest well-formed reply just fits: 6 header bytes and 122 data bytes make 128.
constexpr std::size_t kReplyRoom = 128;  // no reply is longer

// The data pointer is borrowed, not copied, so the input must stay alive while bytes are drawn.
// The reply and its fields mean something only while pending is true.
struct Link {
    const uint8_t* data = nullptr;
    std::size_t left = 0;

    // The answer being polled for: busy answers still to give, then this.
    bool pending = false;
    uint16_t busy = 0;
    uint16_t result = 0;
    bool forceLength = false;
    uint16_t lengthWord = 0;
    uint16_t replyLength = 0;
    uint8_t reply[kReplyRoom] = {};

    uint8_t lastRequest[FUZZ_LINK_MAX_MESSAGE] = {};
    uint16_t lastRequestLength = 0;

    FuzzEvent events[kLogEvents] = {};
    uint32_t eventCount = 0;
    uint8_t bytes[kLogBytes] = {};
    std::size_t bytesUsed = 0;
    bool overflow = false;

    uint16_t codes[kCodes] = {};
    std::size_t codeCount = 0;
};

Link& link() {
    // Static storage, because the log arrays take more than a megabyte, too much for many stacks.
    static Link l;
    return l;
}

uint8_t draw8() {
    Link& l = link();
    // Zero past the end is what makes later sends succeed: doSend fails only on a byte of 0xF8 or
    // more.
    if (l.left == 0) return 0;
    --l.left;
    return *l.data++;
}

uint16_t draw16() {
    // The low byte is drawn in a statement of its own, since the order in which | evaluates its
    // operands is not fixed.
    const uint8_t lo = draw8();
    return static_cast<uint16_t>(lo | (draw8() << 8));
}

// A record's capacity or length word.
uint16_t recordWord(const void* record, std::size_t at) {
    return zelsim::Request({static_cast<const uint8_t*>(record), at + 2}).u16(at);
}

void noteCode(uint16_t code) {
    Link& l = link();
    for (std::size_t i = 0; i < l.codeCount; ++i)
        if (l.codes[i] == code) return;
    if (l.codeCount < kCodes) l.codes[l.codeCount++] = code;
}

void log(uint16_t operation, uint16_t result, uint32_t linkHandle, uint32_t timeout, uint16_t capacity,
         uint16_t length, const uint8_t* bytes, std::size_t count) {
    Link& l = link();
    if (l.overflow) return;
    // Overflow sticks until the next fuzz_link_begin, so the log never has a gap in the middle.
    if (l.eventCount == kLogEvents || l.bytesUsed + count > kLogBytes) {
        l.overflow = true;
        return;
    }
    FuzzEvent& e = l.events[l.eventCount++];
    e.operation = operation;
    e.result = result;
    e.capacity = capacity;
    e.length = length;
    e.stored = static_cast<uint16_t>(count);
    e.link = linkHandle;
    e.timeout = timeout;
    e.offset = static_cast<uint32_t>(l.bytesUsed);
    if (count > 0) std::memcpy(l.bytes + l.bytesUsed, bytes, count);
    l.bytesUsed += count;
}

// A failure code is above 255: a smaller one would read as a controller's
// status byte, which the interface cannot tell apart from it.
uint16_t failureCode() {
    const uint16_t code = draw16();
    // The bytes 12 00 read as 0x0012 and become 0xEE12; 0x0100 and above stay as drawn.
    return code < 0x100 ? static_cast<uint16_t>(code | 0xEE00) : code;
}

uint16_t doSend(uint16_t operation, uint32_t linkHandle, void* record, uint32_t timeout) {
    Link& l = link();
    const auto* raw = static_cast<const uint8_t*>(record);
    const uint16_t length = recordWord(raw, 2);
    const std::size_t n = length < FUZZ_LINK_MAX_MESSAGE ? length : FUZZ_LINK_MAX_MESSAGE;
    uint16_t result = 0;
    if (draw8() >= 0xF8) result = failureCode();
    // The length word is logged as the caller wrote it, while the bytes kept are cut to
    // FUZZ_LINK_MAX_MESSAGE.
    log(operation, result, linkHandle, timeout, 0, length, raw + 4, n);
    if (result != 0) {
        noteCode(result);
        return result;
    }
    std::memcpy(l.lastRequest, raw + 4, n);
    l.lastRequestLength = static_cast<uint16_t>(n);
    // A new request drops an answer still being polled. A failed send returns before this, so the
    // earlier request and its answer stay in force.
    l.pending = false;
    return 0;
}

void setReply(std::initializer_list<uint8_t> bytes) {
    Link& l = link();
    l.replyLength = 0;
    for (uint8_t b : bytes) l.reply[l.replyLength++] = b;
}

void appendData(uint8_t count) {
    Link& l = link();
    // Modulo 123 gives 0 to 122: a count byte of 200 yields 77 data bytes and a reply of 83. The
    // six header bytes must already be set by setReply; only the count word is replaced here.
    const uint8_t n = static_cast<uint8_t>(count % 123);
    l.reply[4] = n;
    l.reply[5] = 0;
    for (uint8_t i = 0; i < n; ++i) l.reply[6 + i] = draw8();
    l.replyLength = static_cast<uint16_t>(6 + n);
}

void rawReply() {
    Link& l = link();
    const uint8_t n = draw8();
    l.replyLength = n < kReplyRoom ? n : kReplyRoom;
    // All n bytes are drawn even when only the first kReplyRoom are kept, so the count byte alone
    // decides where the next draw starts.
    for (uint16_t i = 0; i < n; ++i) {
        const uint8_t b = draw8();
        if (i < kReplyRoom) l.reply[i] = b;
    }
}

// A well-formed answer to the last request: status in its place, the segment
// number echoed; an upload segment is the last one unless more is true.
void wellFormed(uint8_t status, bool more, bool withData) {
    Link& l = link();
    const uint8_t* req = l.lastRequest;
    // A request too short to hold a field reads as zero there, which keeps bytes left from an
    // earlier, longer request out of the answer.
    const uint8_t code = l.lastRequestLength > 0 ? req[0] : 0;
    const uint8_t lo = l.lastRequestLength >= 4 ? req[2] : 0;
    const uint8_t hi = l.lastRequestLength >= 4 ? req[3] : 0;
    if (code >= 0x3A && code <= 0x3F) {
        if (code == 0x3E) {
            // For the last segment a drawn status of 0 becomes 15, as 0 would announce more; any
            // other status passes unchanged.
            setReply({code, more ? status : static_cast<uint8_t>(status == 0 ? 15 : status), lo, hi, 0, 0});
            if (withData) appendData(draw8());
        } else if (code == 0x3B) {
            setReply({code, status, lo, hi});
        } else {
            setReply({code, status});
        }
    } else if (code == 0x33) {
        setReply({code, status, 0});
    } else {
        // Services carry their status in byte 2; object replies have none.
        setReply({code, 0, status});
    }
}

void nextAnswer() {
    Link& l = link();
    l.busy = 0;
    l.result = 0;
    l.forceLength = false;
    // Checked before the header is drawn: a drawn zero would also pick a well-formed answer, but
    // this branch leaves out the data as well.
    if (l.left == 0) {
        wellFormed(0, false, false);
        return;
    }
    const uint8_t h = draw8();
    switch (h >> 5) {
        case 0:
        case 1:
        case 2:
            wellFormed(0, false, true);
            break;
        case 3:
            wellFormed(draw8(), false, true);
            break;
        case 4:
            if (l.lastRequestLength > 0 && l.lastRequest[0] == 0x3E)
                wellFormed(0, true, true);
            else
                rawReply();
            break;
        case 5:
            rawReply();
            break;
        case 6:
            // A header of 0xC2 is kind 6 with two busy answers: two polls return 6 and the third
            // delivers the reply.
            l.busy = h & 3;
            l.forceLength = true;
            l.lengthWord = draw16();
            rawReply();
            break;
        default:
            l.result = failureCode();
            break;
    }
}

uint16_t doReceive(uint16_t operation, uint32_t linkHandle, void* record, uint32_t timeout) {
    Link& l = link();
    auto* raw = static_cast<uint8_t*>(record);
    const uint16_t capacity = recordWord(raw, 0);
    // The answer is drawn once, at the first poll; repeated polls take no more input until it is
    // delivered.
    if (!l.pending) {
        nextAnswer();
        l.pending = true;
    }
    // A busy poll leaves the record untouched.
    if (l.busy > 0) {
        --l.busy;
        return 6;
    }
    l.pending = false;
    const uint16_t result = l.result;
    if (result != 0) {
        noteCode(result);
        log(operation, result, linkHandle, timeout, capacity, 0, nullptr, 0);
        // A failure code of 6 is a busy answer: the next poll draws again.
        return result;
    }
    // As a real transport: at most capacity - 2 bytes are stored.
    const std::size_t room = capacity >= 2 ? capacity - 2u : 0;
    const std::size_t stored = l.replyLength < room ? l.replyLength : room;
    if (stored > 0) std::memcpy(raw + 4, l.reply, stored);
    const uint16_t length = l.forceLength ? l.lengthWord : static_cast<uint16_t>(stored);
    raw[2] = static_cast<uint8_t>(length);
    raw[3] = static_cast<uint8_t>(length >> 8);
    log(operation, 0, linkHandle, timeout, capacity, length, raw + 4, stored);
    return 0;
}

}  // namespace

extern "C" {

void fuzz_link_begin(const uint8_t* data, size_t size) {
    // The arrays are not cleared, as the counts set to zero here already hide their old contents.
    Link& l = link();
    l.data = data;
    l.left = data != nullptr ? size : 0;
    l.pending = false;
    l.lastRequestLength = 0;
    l.eventCount = 0;
    l.bytesUsed = 0;
    l.overflow = false;
    l.codeCount = 0;
}

// An answer already drawn is still delivered; only later draws change.
void fuzz_link_exhaust(void) { link().left = 0; }

size_t fuzz_link_left(void) { return link().left; }

void fuzz_link_take(uint8_t* out, size_t n) {
    for (std::size_t i = 0; i < n; ++i) out[i] = draw8();
}

uint32_t fuzz_link_events(void) { return link().overflow ? 0 : link().eventCount; }

int fuzz_link_overflowed(void) { return link().overflow ? 1 : 0; }

const FuzzEvent* fuzz_link_event(uint32_t index) {
    return index < link().eventCount ? &link().events[index] : nullptr;
}

// The event must be one that fuzz_link_event returned, not null, and from the current input, since
// the next one reuses the byte area.
const uint8_t* fuzz_link_bytes(const FuzzEvent* event) { return link().bytes + event->offset; }

int fuzz_link_injected(uint16_t code) {
    const Link& l = link();
    for (std::size_t i = 0; i < l.codeCount; ++i)
        if (l.codes[i] == code) return 1;
    return 0;
}

// The log stays as it is, so a target can tell one call's failures from the next within one input.
void fuzz_link_forget_codes(void) { link().codeCount = 0; }

uint16_t TRAVEX_CALL travex_send(uint32_t l, void* record) { return doSend(TRAVEX_SEND, l, record, 0); }
uint16_t TRAVEX_CALL travex_receive(uint32_t l, void* record) { return doReceive(TRAVEX_RECEIVE, l, record, 0); }
uint16_t TRAVEX_CALL travex_receive_timeout(uint32_t l, void* record, uint32_t timeout) {
    return doReceive(TRAVEX_RECEIVE_TIMEOUT, l, record, timeout);
}
uint16_t TRAVEX_CALL travex_send_timeout(uint32_t l, void* record, uint32_t timeout) {
    return doSend(TRAVEX_SEND_TIMEOUT, l, record, timeout);
}
uint16_t TRAVEX_CALL travex_send_long(uint32_t l, void* record) { return doSend(TRAVEX_SEND_LONG, l, record, 0); }

}  // extern "C"
