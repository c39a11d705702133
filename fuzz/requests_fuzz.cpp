// Fuzz target: every export that reads a host buffer to build a request:
// object writes and the write accessors, WriteBloc's text, the names of the
// generic file requests and the upload segment request; with them the object
// read requests, and the two exports without a link (the status text into a
// buffer of the host's size, and the counter step). The request sent must
// carry the host's bytes exactly, the host's buffer must stay as it was, and a
// count or text beyond the message room is refused with nothing sent.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "harness.hpp"
#include "traffic.hpp"
#include "zel2.h"

using namespace fuzz;

namespace {

constexpr LinkHandle kLink = 3;

// True at once for n == 0, so callers can pass whatever length is left over without testing it
// first.
bool zeros(const uint8_t* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (p[i] != 0) return false;
    return true;
}

// The result of an exchange whose reply rule is "reply byte k" (or, for k < 0,
// 253 for a negative reply, else 0; k == 99: the receive's result alone).
void requireExchangeResult(const Traffic& traffic, StatusCode rc, int k) {
    const FuzzEvent* s = traffic.lastSend();
    FUZZ_REQUIRE(s != nullptr && traffic.sends() == 1);
    if (s->result != 0) {
        FUZZ_REQUIRE(rc == s->result && traffic.count() == 1);
        return;
    }
    const Reply reply(traffic.lastReceive());
    FUZZ_REQUIRE(reply.event != nullptr);
    if (!reply.ok())
        FUZZ_REQUIRE(rc == reply.failure());
    else if (k == 99)
        FUZZ_REQUIRE(rc == 0);
    else if (k < 0)
        FUZZ_REQUIRE(rc == (reply.at(0) == 0xFD ? ZEL_ERR_NEGATIVE : 0));
    else
        FUZZ_REQUIRE(rc == reply.at(static_cast<std::size_t>(k)));
}

// A host text of up to most characters between guards; zero bytes in the
// input end it early, as they would in the host's string.
struct Text {
    // Holds the characters and one byte more for the terminator, so a read past the text's end
    // runs into the guard.
    Guarded buffer;
    std::size_t length;
    explicit Text(std::size_t most) : buffer(pick(most) + 1) {
        fuzz_link_take(buffer.data(), buffer.size() - 1);
        buffer.data()[buffer.size() - 1] = 0;
        // Measured after the fill, because a zero among the input bytes makes the text shorter
        // than the buffer. The checks compare with this length and not with the one picked.
        length = textLength(buffer.data(), buffer.size());
    }
    static std::size_t pick(std::size_t most) {
        const uint8_t b = take8();
        // Mostly near the limits, where the faults are.
        return b < 0x80 ? b % (most + 1) : most - 4 + b % 9;
    }
    const char* text() const { return buffer.chars(); }
};

void objectWrite() {
    const bool lettered = take8() & 1;
    const uint8_t type = take8(), extra = take8();
    const uint16_t first = take16(), count = take16();
    // 0 to 139 bytes, which spans the empty write and both limits below. It is drawn apart from
    // count, since these exports take the byte length as an argument of its own and must send
    // count as given.
    const uint16_t n = take8() % 140;
    Guarded data(n);
    fuzz_link_take(data.data(), n);
    // Taken after the fill and before the call, so that it serves twice: to show that the host's
    // buffer did not change, and as the reference for the bytes sent.
    const Snapshot before(data);
    const Traffic traffic;
    const StatusCode rc = noted(lettered ? WriteObjectSpecReq(kLink, type, extra, first, count, data.data(), n)
                               : WriteObjectReq(kLink, type, first, count, data.data(), n));
    FUZZ_REQUIRE(data.intact() && before.same(data));
    // Both limits come to the same longest message: 128 + 8 = 136 bytes for the lettered form, 122
    // + 14 = 136 for the other, which adds six bytes behind the data.
    if (n > (lettered ? 128 : 122)) {
        FUZZ_REQUIRE(rc == ZEL_ERR_ARGUMENT && traffic.count() == 0);
        return;
    }
    const FuzzEvent* s = traffic.lastSend();
    // These exports only send: one event, no receive, and the send's result is the return value.
    FUZZ_REQUIRE(s != nullptr && traffic.count() == 1 && rc == s->result);
    const uint8_t* m = sent(*s);
    FUZZ_REQUIRE(s->length == (lettered ? n + 8 : n + 14));
    FUZZ_REQUIRE(m[0] == 0x37 && m[1] == 0 && m[2] == type && m[3] == (lettered ? extra : 0));
    FUZZ_REQUIRE(sentBytes(*s).u16(4) == first && sentBytes(*s).u16(6) == count);
    FUZZ_REQUIRE(n == 0 || std::memcmp(m + 8, before.bytes(), n) == 0);
    // The six bytes behind the data must be zero; together with the eight in front they make up
    // the n + 14 checked above.
    if (!lettered) FUZZ_REQUIRE(zeros(m + 8 + n, 6));
}

void accessorWrite() {
    const uint8_t which = take8() % 8;
    const uint8_t type = take8();
    const uint16_t kind = take16(), first = take16();
    uint16_t count = take8();
    // Counts below 128 stay as drawn, to land around the limits; the others are replaced by a full
    // 16-bit value to reach far beyond the room.
    if (count & 0x80) count = take16();
    std::size_t size = 4;
    uint8_t wantType = type;
    bool lettered = false, countTest = false, fixedOne = false;
    // Sets what the request should look like for each accessor: the bytes per element, the type
    // byte where the export fixes it, and whether a count above 4 has its own refusal. Values 6
    // and 7 both fall to the ladder accessor.
    switch (which) {
        case 0: size = 4; wantType = 0x93; countTest = true; break;
        case 1: size = 28; wantType = 0x92; countTest = true; break;
        case 2: size = 36; break;
        case 3: case 4: size = 4; break;
        case 5: size = 2; fixedOne = true; break;
        default:
            lettered = true;
            // The ladder accessor packs two fields in kind: the high byte is the type, the low
            // byte the letter that sets the element size. For 0x4142 the type is 0x41 and the
            // letter 'B', so 4 bytes each: 32 elements fill the 128 bytes allowed and 33 are
            // refused.
            wantType = static_cast<uint8_t>(kind >> 8);
            size = (kind & 0xFF) == 'A' ? 2 : (kind & 0xFF) == 'B' ? 4 : 1;
            break;
    }
    const std::size_t bytes = fixedOne ? 2 : size * count;
    // A large count can claim over two million bytes, so the buffer stops at 300. That is enough,
    // because any size above 128 must be refused before the data matters.
    Guarded data(bytes > 300 ? 300 : bytes);
    fuzz_link_take(data.data(), data.size());
    const Snapshot before(data);
    const Traffic traffic;
    StatusCode rc = 0;
    switch (which) {
        case 0: rc = noted(WriteVarH(kLink, first, count, data.data())); break;
        case 1: rc = noted(WriteTool(kLink, first, count, data.data())); break;
        case 2: rc = noted(WriteObjectGr36(kLink, type, first, count, data.data())); break;
        case 3: rc = noted(WriteObjectVarious4(kLink, type, first, count, data.data())); break;
        case 4: rc = noted(WriteObjectAxis4(kLink, type, first, count, data.data())); break;
        case 5: rc = noted(WriteObjectVarious2(kLink, type, data.data())); break;
        default: rc = noted(WriteLadderVar(kLink, kind, first, count, data.data())); break;
    }
    FUZZ_REQUIRE(data.intact() && before.same(data));
    // This must come before the room check. Five tools are 140 bytes and break both limits, yet
    // the count error is the one expected; four are 112 bytes and fit.
    if (countTest && count > 4) {
        FUZZ_REQUIRE(rc == ZEL_ERR_COUNT && traffic.count() == 0);
        return;
    }
    if (bytes > (lettered ? 128u : 122u)) {
        FUZZ_REQUIRE(rc == ZEL_ERR_ARGUMENT && traffic.count() == 0);
        return;
    }
    const FuzzEvent* s = traffic.lastSend();
    FUZZ_REQUIRE(s != nullptr);
    const uint8_t* m = sent(*s);
    FUZZ_REQUIRE(s->length == (lettered ? bytes + 8 : bytes + 14));
    FUZZ_REQUIRE(m[0] == 0x37 && m[1] == 0 && m[2] == wantType && m[3] == (lettered ? (kind & 0xFF) : 0));
    // WriteObjectVarious2 takes no first or count, so its request must always carry 0 and 1,
    // whatever was drawn here.
    FUZZ_REQUIRE(sentBytes(*s).u16(4) == (fixedOne ? 0 : first) && sentBytes(*s).u16(6) == (fixedOne ? 1 : count));
    FUZZ_REQUIRE(bytes == 0 || std::memcmp(m + 8, before.bytes(), bytes) == 0);
    if (!lettered) FUZZ_REQUIRE(zeros(m + 8 + bytes, 6));
    requireExchangeResult(traffic, rc, -1);
    if (s->result == 0) FUZZ_REQUIRE(traffic.lastReceive()->capacity == 4);
}

void blockWrite() {
    const uint32_t program = take32();
    const uint16_t a1 = take16(), a2 = take16();
    const bool null = take8() == 0xFF;
    Text t(118);
    const Snapshot before(t.buffer);
    const Traffic traffic;
    const StatusCode rc = noted(WriteBloc(kLink, program, a1, a2, null ? nullptr : t.text()));
    FUZZ_REQUIRE(t.buffer.intact() && before.same(t.buffer));
    // A null text is refused here like one that is too long, unlike the null name of the file
    // requests, which is sent as an empty name part.
    if (null || t.length > 118) {
        FUZZ_REQUIRE(rc == ZEL_ERR_ARGUMENT && traffic.count() == 0);
        return;
    }
    const FuzzEvent* s = traffic.lastSend();
    // Twelve bytes of header, the text and its closing zero. The length field at byte 10 leaves
    // that zero out.
    FUZZ_REQUIRE(s != nullptr && s->length == 13 + t.length);
    const uint8_t* m = sent(*s);
    FUZZ_REQUIRE(m[0] == 0xF5 && m[1] == 0x51 && sentBytes(*s).u32(2) == program);
    FUZZ_REQUIRE(sentBytes(*s).u16(6) == a1 && sentBytes(*s).u16(8) == a2 && sentBytes(*s).u16(10) == t.length);
    FUZZ_REQUIRE(std::memcmp(m + 12, t.text(), t.length) == 0 && m[12 + t.length] == 0);
    requireExchangeResult(traffic, rc, 99);
    if (s->result == 0) FUZZ_REQUIRE(traffic.lastReceive()->capacity == 4);
}

// The generic file requests: the designation and the name part.
void designation() {
    const uint8_t which = take8() % 4;
    const uint32_t high = take32(), middle = take32(), low = take32();
    const uint32_t timeout = take32();
    const bool null = take8() == 0xFF;
    // The name part starts at byte 7 for the delete and at byte 10 for the opens, and takes two
    // bytes before the text. So 7 + 2 + 118 and 10 + 2 + 115 both end at 127, leaving at least one
    // zero in the 128-byte message.
    const std::size_t most = which == 0 ? 118 : 115;
    Text t(most);
    const char* name = null ? nullptr : t.text();
    const Snapshot before(t.buffer);
    const Traffic traffic;
    StatusCode rc = 0;
    uint8_t code = 0;
    switch (which) {
        case 0: rc = noted(DeleteGenFile(kLink, high, middle, low, name)); code = 0xF5; break;
        case 1: rc = noted(OpenWriteGenFile(kLink, high, middle, low, name)); code = 0x3A; break;
        case 2: rc = noted(OpenReadGenFile(kLink, high, middle, low, name)); code = 0x3D; break;
        default: rc = noted(OpenReadGenFileTimeOut(kLink, high, middle, low, name, timeout)); code = 0x3D; break;
    }
    FUZZ_REQUIRE(t.buffer.intact() && before.same(t.buffer));
    // The length counts only if the name is passed; with a null name the text drawn is unused and
    // the request must go out.
    if (!null && t.length > most) {
        FUZZ_REQUIRE(rc == ZEL_ERR_ARGUMENT && traffic.count() == 0);
        return;
    }
    const FuzzEvent* s = traffic.lastSend();
    FUZZ_REQUIRE(s != nullptr && s->length == 128);
    FUZZ_REQUIRE(s->operation == (which == 3 ? 16 : 6) && (which != 3 || s->timeout == timeout));
    const uint8_t* m = sent(*s);
    const std::size_t id = which == 0 ? 3 : 2;
    const std::size_t part = which == 0 ? 7 : 10;
    FUZZ_REQUIRE(m[0] == code && m[1] == 0 && (which != 0 || m[2] == 0x46));
    // Only the low byte of each number is sent, in the order low, zero, middle, high. A high of
    // 0x1234 goes out as 0x34 and is not refused.
    FUZZ_REQUIRE(m[id] == (low & 0xFF) && m[id + 1] == 0 && m[id + 2] == (middle & 0xFF) && m[id + 3] == (high & 0xFF));
    if (which != 0) FUZZ_REQUIRE(zeros(m + 6, 4));
    if (null) {
        FUZZ_REQUIRE(zeros(m + part, 128 - part));
    } else {
        FUZZ_REQUIRE(m[part] == 1 && m[part + 1] == t.length);
        FUZZ_REQUIRE(std::memcmp(m + part + 2, t.text(), t.length) == 0);
        FUZZ_REQUIRE(zeros(m + part + 2 + t.length, 128 - (part + 2 + t.length)));
    }
    requireExchangeResult(traffic, rc, which == 0 ? 2 : 1);
    if (s->result == 0) {
        const FuzzEvent* r = traffic.lastReceive();
        // The time-out variant must use its own operations for both halves, 16 to send and 15 to
        // receive, with the caller's time-out on each; the others use 6 and 7.
        FUZZ_REQUIRE(r->capacity == 5 && r->operation == (which == 3 ? 15 : 7));
        FUZZ_REQUIRE(which != 3 || r->timeout == timeout);
    }
}

void segmentRequest() {
    Guarded number(2);
    fuzz_link_take(number.data(), 2);
    const Snapshot before(number);
    const Traffic traffic;
    const StatusCode rc = noted(ReadUpLoadSegReq(kLink, number.as<uint16_t>()));
    FUZZ_REQUIRE(number.intact() && before.same(number));
    const FuzzEvent* s = traffic.lastSend();
    FUZZ_REQUIRE(s != nullptr && traffic.count() == 1 && rc == s->result && s->length == 4);
    const uint8_t* m = sent(*s);
    // The number is passed by pointer, so it is compared with the snapshot and not with the buffer
    // the export had access to.
    FUZZ_REQUIRE(m[0] == 0x3E && m[1] == 0 && sentBytes(*s).u16(2) == before.words().u16(0));
}

// The read requests carry no host buffer, but the same fields.
void objectReadRequest() {
    const bool lettered = take8() & 1;
    const uint8_t type = take8(), extra = take8();
    const uint16_t first = take16(), count = take16();
    const Traffic traffic;
    const StatusCode rc = noted(lettered ? ReadObjectSpecReq(kLink, type, extra, first, count)
                                     : ReadObjectReq(kLink, type, first, count));
    const FuzzEvent* s = traffic.lastSend();
    FUZZ_REQUIRE(s != nullptr && traffic.count() == 1 && rc == s->result && s->length == (lettered ? 12 : 8));
    const uint8_t* m = sent(*s);
    FUZZ_REQUIRE(m[0] == 0x36 && m[1] == 0 && m[2] == type && m[3] == (lettered ? extra : 0));
    FUZZ_REQUIRE(sentBytes(*s).u16(4) == first && sentBytes(*s).u16(6) == count);
    // Only the lettered read has bytes behind the count, four zeros that bring it from 8 to 12.
    if (lettered) FUZZ_REQUIRE(zeros(m + 8, 4));
}

// The two exports without a link: a status text into a buffer of any size,
// and the counter step.
void noLink() {
    const StatusCode code = take16();
    const uint16_t size = take8() % 90;
    Guarded text(size);
    const Snapshot before(text);
    Guarded whole(600);
    const Traffic traffic;
    const uint16_t length = ZelStatusText(code, text.chars(), size);
    // The same text into a buffer with ample room gives the reference for the cut one. Both calls
    // must return the full length, even when the text was cut.
    const uint16_t wholeLength = ZelStatusText(code, whole.chars(), 600);
    FUZZ_REQUIRE(text.intact() && whole.intact() && traffic.count() == 0);
    FUZZ_REQUIRE(length == wholeLength && length > 0 && length < 600);
    FUZZ_REQUIRE(textLength(whole.data(), 600) == wholeLength);
    if (size == 0) {
        FUZZ_REQUIRE(before.same(text));
    } else {
        // At most size bytes, the zero included: the description's beginning.
        const std::size_t shown = length < size ? length : size - 1u;
        // With a 40-character description, size 10 shows 9 characters and a zero at index 9; size
        // 60 shows all 40 and a zero at index 40.
        FUZZ_REQUIRE(std::memcmp(text.data(), whole.data(), shown) == 0 && text.data()[shown] == 0);
        // Bytes behind the terminator must keep their old values, so the rest of the host's buffer
        // is not padded. In the size 60 case these are the last 19.
        FUZZ_REQUIRE(std::memcmp(text.data() + shown + 1, before.bytes() + shown + 1, size - shown - 1) == 0);
    }
    Guarded counter(2);
    fuzz_link_take(counter.data(), 2);
    const uint16_t value = *counter.as<uint16_t>();
    FUZZ_REQUIRE(IncUINT16(counter.as<uint16_t>()) == counter.as<uint16_t>());
    // The cast makes the expected value wrap as the counter does: 65535 steps to 0, where the
    // plain int sum would be 65536.
    FUZZ_REQUIRE(counter.intact() && *counter.as<uint16_t>() == static_cast<uint16_t>(value + 1));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    fuzz_link_begin(data, size);
    // One input drives up to eight checks in a row. Each round takes a byte to choose the check,
    // which then draws its arguments from the same stream, so adding or reordering a draw changes
    // what existing inputs exercise.
    for (int call = 0; call < 8 && fuzz_link_left() > 0; ++call) {
        switch (take8() % 7) {
            case 0: objectWrite(); break;
            case 1: accessorWrite(); break;
            case 2: blockWrite(); break;
            case 3: designation(); break;
            case 4: segmentRequest(); break;
            case 5: objectReadRequest(); break;
            default: noLink(); break;
        }
    }
    return 0;
}
