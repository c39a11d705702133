// Fuzz target: every export that reads a reply. The transport's results, busy
// answers, length words and reply bytes come from the input; every host buffer
// lies between guard bytes, and every output is compared with what the reply
// rules make of the reply the transport gave, or with the buffer as it was
// where the export must leave it untouched.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "harness.hpp"
#include "traffic.hpp"
#include "zel2.h"

using namespace fuzz;

namespace {

constexpr LinkHandle kLink = 7;

// The untouched rule: a failed send or receive leaves every output as it was.
void requireUntouched(const Guarded& buffer, const Snapshot& before) {
    FUZZ_REQUIRE(buffer.intact());
    FUZZ_REQUIRE(before.same(buffer));
}

// Object reads: the reply half, alone or behind a typed accessor.
struct Accessor {
    uint8_t kind;  // 0 fixed type, 1 host type, 2 ladder kind, 3 Various2
    uint8_t type;
    // Bytes per item. It is 0 for a ladder kind, whose item size accessorRead takes from the low
    // byte of the drawn kind.
    uint8_t size;
    // True where more than 4 items must be refused with ZEL_ERR_COUNT before anything is sent.
    bool countTest;
};

// The row number is also the case number in callRead, so a row added or moved here needs the same
// change there. The last row, 9, is served by that switch's default.
const Accessor kReadAccessors[] = {
    {0, 0x93, 4, true},  {0, 0x92, 28, true}, {0, 0x94, 16, false}, {1, 0, 36, false}, {1, 0, 4, false},
    {1, 0, 4, false},    {3, 0, 2, false},    {0, 0x9D, 44, false}, {0, 0x99, 22, false}, {2, 0, 0, false},
};

// Gives the accessors one signature, so that accessorRead can draw every argument without knowing
// which are used. Fixed-type accessors drop the type, ReadObjectVarious2 also drops first and
// count, and ReadLadderVar takes the kind instead of the type.
StatusCode callRead(std::size_t which, uint8_t type, uint16_t kind, uint16_t first, uint16_t count, uint8_t* dest,
                    ExchangeStep step) {
    switch (which) {
        case 0: return ReadVarH(kLink, first, count, dest, step);
        case 1: return ReadTool(kLink, first, count, dest, step);
        case 2: return InterpoState(kLink, first, count, dest, step);
        case 3: return ReadObjectGr36(kLink, type, first, count, dest, step);
        case 4: return ReadObjectVarious4(kLink, type, first, count, dest, step);
        case 5: return ReadObjectAxis4(kLink, type, first, count, dest, step);
        case 6: return ReadObjectVarious2(kLink, type, dest, step);
        case 7: return ReadEndBlocDim(kLink, first, count, dest, step);
        case 8: return ReadProgStatus(kLink, first, count, dest, step);
        default: return ReadLadderVar(kLink, kind, first, count, dest, step);
    }
}

// What a read reply puts into a destination of n bytes: reply bytes 2 on,
// zeros where the reply ends.
void requireReadReply(const Guarded& dest, const Snapshot& before, StatusCode rc, const Reply& reply) {
    FUZZ_REQUIRE(dest.intact());
    // A failed receive is judged before any reply byte is read, since there is then no reply
    // content to compare.
    if (!reply.ok()) {
        FUZZ_REQUIRE(rc == reply.failure());
        requireUntouched(dest, before);
        return;
    }
    // 0xFD in reply byte 0 marks a negative reply. It becomes ZEL_ERR_NEGATIVE, and whatever
    // follows it must not reach the destination.
    if (reply.at(0) == 0xFD) {
        FUZZ_REQUIRE(rc == ZEL_ERR_NEGATIVE);
        requireUntouched(dest, before);
        return;
    }
    FUZZ_REQUIRE(rc == 0);
    // The whole destination is compared, not just the part the reply covers. A 6-byte reply into 8
    // bytes gives reply bytes 2 to 5, then four zeros.
    for (std::size_t i = 0; i < dest.size(); ++i) FUZZ_REQUIRE(dest.data()[i] == reply.at(i + 2));
}

void objectRead() {
    // Sizes run from 0 to 139, so that both sides of the 126-byte limit are reached.
    const uint16_t n = take8() % 140;
    Guarded dest(n);
    const Snapshot before(dest);
    const Traffic traffic;
    const StatusCode rc = noted(ReadObjectResp(kLink, dest.data(), n));
    if (n > 126) {
        FUZZ_REQUIRE(rc == ZEL_ERR_ARGUMENT && traffic.count() == 0);
        requireUntouched(dest, before);
        return;
    }
    FUZZ_REQUIRE(traffic.sends() == 0);
    const FuzzEvent* r = traffic.lastReceive();
    // The capacity counts the 2-byte length word, the two reply bytes ahead of the data, and the
    // data: n = 126 makes 130. It is compared only when the receive succeeded.
    FUZZ_REQUIRE(r != nullptr && (r->result != 0 || r->capacity == n + 4));
    requireReadReply(dest, before, rc, Reply(r));
}

// Checks one accessor in the order in which it must decide: item count, total size, send, then
// receive. Each stage that ends the call returns here, so a later check can rely on the earlier
// ones having passed.
void accessorRead() {
    const std::size_t which = take8() % (sizeof kReadAccessors / sizeof kReadAccessors[0]);
    const Accessor& a = kReadAccessors[which];
    const uint8_t type = take8();
    const uint16_t kind = take16();
    const uint16_t first = take16();
    uint16_t count = take8();
    // A byte below 0x80 is the count itself, which keeps many counts small enough to be accepted.
    // With the high bit set, a 16-bit count is drawn instead to reach the refusals.
    if (count & 0x80) count = take16();
    // A step that is neither ZEL_STEP_REQUEST nor ZEL_STEP_REPLY is checked as a whole exchange,
    // request and reply.
    const ExchangeStep step = take8() % 4;
    std::size_t size = a.size;
    if (a.kind == 2) size = (kind & 0xFF) == 'A' ? 2 : (kind & 0xFF) == 'B' ? 4 : 1;
    // The product is formed in std::size_t so that it cannot wrap at 16 bits. With 36-byte items a
    // count of 1821 gives 65556, which cut to 16 bits would be 20 and look acceptable.
    const std::size_t bytes = a.kind == 3 ? 2 : size * count;
    // A buffer of 200 bytes is enough for any larger request, because more than 126 bytes must be
    // refused before the destination is written.
    Guarded dest(bytes > 200 ? 200 : bytes);
    const Snapshot before(dest);
    const Traffic traffic;
    const StatusCode rc = noted(callRead(which, type, kind, first, count, dest.data(), step));
    FUZZ_REQUIRE(dest.intact());
    // The count is tested before the size, and the result tells which came first: five 28-byte
    // items make 140 bytes, over both limits, yet ZEL_ERR_COUNT is expected.
    if (a.countTest && count > 4) {
        FUZZ_REQUIRE(rc == ZEL_ERR_COUNT && traffic.count() == 0);
        requireUntouched(dest, before);
        return;
    }
    if (bytes > 126) {
        FUZZ_REQUIRE(rc == ZEL_ERR_ARGUMENT && traffic.count() == 0);
        requireUntouched(dest, before);
        return;
    }
    if (step != ZEL_STEP_REPLY) {
        const FuzzEvent* s = traffic.lastSend();
        FUZZ_REQUIRE(traffic.sends() == 1 && s != nullptr && s->operation == 6);
        const uint8_t* m = sent(*s);
        // A ladder kind is split over two request bytes: 0x2041 puts 0x20 in byte 2 and 0x41, the
        // letter A, in byte 3. The other accessors send 0 in byte 3.
        const uint8_t wantType = a.kind == 0 ? a.type : a.kind == 2 ? static_cast<uint8_t>(kind >> 8) : type;
        // ReadObjectVarious2 takes neither first nor count, so its request must carry the fixed
        // values 0 and 1.
        const uint16_t wantFirst = a.kind == 3 ? 0 : first;
        const uint16_t wantCount = a.kind == 3 ? 1 : count;
        FUZZ_REQUIRE(s->length == (a.kind == 2 ? 12 : 8));
        FUZZ_REQUIRE(m[0] == 0x36 && m[1] == 0 && m[2] == wantType);
        FUZZ_REQUIRE(m[3] == (a.kind == 2 ? (kind & 0xFF) : 0));
        FUZZ_REQUIRE(sentBytes(*s).u16(4) == wantFirst && sentBytes(*s).u16(6) == wantCount);
        if (a.kind == 2) FUZZ_REQUIRE(m[8] == 0 && m[9] == 0 && m[10] == 0 && m[11] == 0);
        // A failed send ends the exchange: its result is returned as it is, and a count of 1
        // proves that no receive was tried.
        if (s->result != 0) {
            FUZZ_REQUIRE(rc == s->result && traffic.count() == 1);
            requireUntouched(dest, before);
            return;
        }
        // The request step stops after the send. The destination stays as it was, since no reply
        // has been read yet.
        if (step == ZEL_STEP_REQUEST) {
            FUZZ_REQUIRE(rc == 0 && traffic.count() == 1);
            requireUntouched(dest, before);
            return;
        }
    } else {
        FUZZ_REQUIRE(traffic.sends() == 0);
    }
    const FuzzEvent* r = traffic.lastReceive();
    FUZZ_REQUIRE(r != nullptr && (r->result != 0 || r->capacity == bytes + 4));
    requireReadReply(dest, before, rc, Reply(r));
}

// A host's MessageRecord: WriteObjectResp (two reply bytes) and ReadIden (24).
void hostRecord(bool iden) {
    const std::size_t room = iden ? 24 : 2;
    Guarded record(4 + room);
    const Snapshot before(record);
    const Traffic traffic;
    const StatusCode rc = noted(iden ? ReadIden(kLink, record.as<MessageRecord>()) : WriteObjectResp(kLink, record.as<MessageRecord>()));
    FUZZ_REQUIRE(record.intact());
    const uint8_t* r0 = record.data();
    // The capacity covers the 2-byte length word and the reply bytes, but not the capacity word
    // itself.
    const uint16_t capacity = static_cast<uint16_t>(room + 2);
    if (iden) {
        const FuzzEvent* s = traffic.lastSend();
        FUZZ_REQUIRE(s != nullptr && s->length == 3);
        FUZZ_REQUIRE(sent(*s)[0] == 0x0F && sent(*s)[1] == 0x06 && sent(*s)[2] == 0x00);
        // When the send fails even the capacity word must be unchanged, so the export may set it
        // only after the send has succeeded.
        if (s->result != 0) {
            FUZZ_REQUIRE(rc == s->result);
            requireUntouched(record, before);
            return;
        }
    }
    const Reply reply(traffic.lastReceive());
    FUZZ_REQUIRE(reply.event != nullptr && reply.event->capacity == capacity);
    // The export fills in the capacity itself, whatever the host left there. This happens before
    // the receive, so it holds for a failed receive too, and the comparison for that case starts
    // at byte 2.
    FUZZ_REQUIRE(record.words().u16(0) == capacity);
    if (!reply.ok()) {
        FUZZ_REQUIRE(rc == reply.failure());
        FUZZ_REQUIRE(std::memcmp(r0 + 2, before.bytes() + 2, record.size() - 2) == 0);
        return;
    }
    FUZZ_REQUIRE(record.words().u16(2) == reply.length());
    // Reply bytes that did not arrive keep the host's old values here, where an object read would
    // put zeros.
    for (std::size_t i = 0; i < room; ++i)
        FUZZ_REQUIRE(r0[4 + i] == (i < reply.stored() ? reply.at(i) : before.bytes()[4 + i]));
    // ReadIden returns 0 for any reply received. WriteObjectResp judges the first reply byte as it
    // stands in the record after the call.
    if (iden)
        FUZZ_REQUIRE(rc == 0);
    else
        FUZZ_REQUIRE(rc == (r0[4] == 0xFD ? ZEL_ERR_NEGATIVE : 0));
}

void directory() {
    const bool open = take8() & 1;
    const uint32_t parameter = take32();
    Guarded record(sizeof(DirectoryRecord));
    Guarded count(2);
    const Snapshot recordBefore(record), countBefore(count);
    const Traffic traffic;
    const StatusCode rc = noted(open ? OpenDirectory(kLink, record.as<DirectoryRecord>(), parameter, count.as<uint16_t>())
                               : Directory(kLink, record.as<DirectoryRecord>(), count.as<uint16_t>()));
    FUZZ_REQUIRE(record.intact() && count.intact());
    const FuzzEvent* s = traffic.lastSend();
    FUZZ_REQUIRE(s != nullptr && s->length == (open ? 7 : 3));
    const uint8_t* m = sent(*s);
    FUZZ_REQUIRE(m[0] == 0xF5 && m[1] == 0 && m[2] == (open ? 0x48 : 0x49));
    if (open) FUZZ_REQUIRE(sentBytes(*s).u32(3) == parameter);
    // After a failed send there is no receive to look at, so the reply is built without an event.
    // The test below looks at the send's result first and so does not ask that reply anything.
    const Reply reply(s->result == 0 ? traffic.lastReceive() : nullptr);
    if (s->result != 0 || !reply.ok()) {
        FUZZ_REQUIRE(rc == (s->result != 0 ? s->result : reply.failure()));
        requireUntouched(record, recordBefore);
        requireUntouched(count, countBefore);
        return;
    }
    FUZZ_REQUIRE(reply.event->capacity == 125);
    const uint8_t* r = record.data();
    // The length word may claim more than the record holds, so it is cut to the capacity of 125
    // less the length word's own 2 bytes.
    const std::size_t received = reply.length() < 123 ? reply.length() : 123;
    // Three bytes come before the 8-byte entries: 20 received bytes give 17 / 8 = 2 entries, and
    // the full 123 give 15. Below 11 there is no whole entry, and the test also keeps the unsigned
    // subtraction from wrapping.
    const uint16_t entries = received < 11 ? 0 : static_cast<uint16_t>((received - 3) / 8);
    // The status in reply byte 2 is returned, and the record and count are written whatever its
    // value.
    FUZZ_REQUIRE(rc == reply.at(2));
    FUZZ_REQUIRE(*count.as<uint16_t>() == entries && entries <= 15);
    FUZZ_REQUIRE(record.words().u16(0) == 125 && record.words().u16(2) == reply.length());
    FUZZ_REQUIRE(r[4] == reply.at(0) && r[5] == reply.at(1) && r[6] == reply.at(2));
    // The three leading reply bytes fill record bytes 4 to 6 and the entries start at 8, so byte 7
    // belongs to neither and must keep the host's value.
    FUZZ_REQUIRE(r[7] == recordBefore.bytes()[7]);
    for (std::size_t i = 0; i < 120; ++i) FUZZ_REQUIRE(r[8 + i] == reply.at(3 + i));
}

// Exports whose only output is their result, formed from one reply byte.
struct StatusExport {
    uint8_t code;      // request byte 0
    uint8_t rule;      // 1 or 2: that reply byte; 0: 253 for a negative reply, else 0
    // The capacity the receive must offer: 2 for the length word plus the reply bytes. So 5 leaves
    // room for reply bytes 0 to 2, as rule 2 needs, and 4 for bytes 0 and 1.
    uint16_t capacity;
};

void statusExports() {
    // All parameters are drawn before the switch, used or not, so a change of export leaves the
    // later draws at the same place in the input.
    const uint8_t which = take8() % 17;
    const uint8_t p = take8();
    const uint32_t v = take32();
    const uint32_t timeout = take32();
    const Traffic traffic;
    StatusCode rc = 0;
    StatusExport e{};
    bool timed = false;
    switch (which) {
        case 0: rc = noted(CloseDirectory(kLink)); e = {0xF5, 2, 5}; break;
        case 1: rc = noted(InitPLC(kLink, p)); e = {0xF5, 2, 5}; break;
        case 2: rc = noted(StopPLC(kLink)); e = {0xF5, 2, 5}; break;
        case 3: rc = noted(StartPLC(kLink)); e = {0xF5, 2, 5}; break;
        case 4: rc = noted(InitNC(kLink)); e = {0x33, 1, 5}; break;
        case 5: rc = noted(StopNC(kLink)); e = {0x25, 0, 5}; break;
        case 6: rc = noted(StartNC(kLink)); e = {0x24, 0, 5}; break;
        case 7: rc = noted(Restitution(kLink)); e = {0xF5, 2, 5}; break;
        case 8: rc = noted(ZelDeleteFile(kLink, v)); e = {0xF5, 2, 5}; break;
        // MemoryReserve takes a timeout argument but is expected to use the untimed send and
        // receive, so timed stays false.
        case 9: rc = noted(MemoryReserve(kLink, v, timeout)); e = {0xF5, 2, 5}; break;
        case 10: rc = noted(OpenDownLoadSequence(kLink, v, p)); e = {0x3A, 1, 4}; break;
        case 11: rc = noted(CloseDownLoadSequence(kLink)); e = {0x3C, 1, 4}; break;
        case 12: rc = noted(CloseDownLoadSequenceTimeOut(kLink, timeout)); e = {0x3C, 1, 4}; timed = true; break;
        case 13: rc = noted(OpenUpLoadSequence(kLink, v)); e = {0x3D, 1, 4}; break;
        case 14: rc = noted(CloseUpLoadSequence(kLink)); e = {0x3F, 1, 4}; break;
        case 15: rc = noted(OpenReadGenFileTimeOut(kLink, v, v >> 8, v >> 16, nullptr, timeout)); e = {0x3D, 1, 5}; timed = true; break;
        default: rc = noted(WriteBloc(kLink, v, 0, 0, "")); e = {0xF5, 3, 4}; break;
    }
    const FuzzEvent* s = traffic.lastSend();
    FUZZ_REQUIRE(traffic.sends() == 1 && s != nullptr && sent(*s)[0] == e.code);
    // For the timed exports the timeout must reach the send unchanged, and the receive further
    // down is held to the same value.
    FUZZ_REQUIRE(s->operation == (timed ? 16 : 6) && (!timed || s->timeout == timeout));
    if (s->result != 0) {
        FUZZ_REQUIRE(rc == s->result && traffic.count() == 1);
        return;
    }
    const Reply reply(traffic.lastReceive());
    FUZZ_REQUIRE(reply.event != nullptr && reply.event->capacity == e.capacity);
    FUZZ_REQUIRE(reply.event->operation == (timed ? 15 : 7) && (!timed || reply.event->timeout == timeout));
    if (!reply.ok()) {
        FUZZ_REQUIRE(rc == reply.failure());
        return;
    }
    // Rules 1 and 2 double as the index of the reply byte to return, which is why the last branch
    // can pass the rule straight to at().
    if (e.rule == 0)
        FUZZ_REQUIRE(rc == (reply.at(0) == 0xFD ? ZEL_ERR_NEGATIVE : 0));
    else if (e.rule == 3)
        FUZZ_REQUIRE(rc == 0);  // a block write reads no reply byte
    else
        FUZZ_REQUIRE(rc == reply.at(e.rule));
}

void ladderList() {
    // Counts run from 0 to 23, which crosses the limit of 20 items.
    const uint16_t n = take8() % 24;
    const ExchangeStep step = take8() % 4;
    Guarded items(4 * n);
    fuzz_link_take(items.data(), items.size());
    Guarded dest(125);
    const Snapshot itemsBefore(items), destBefore(dest);
    const Traffic traffic;
    const StatusCode rc = noted(ReadLadderList(kLink, n, items.data(), dest.data(), step));
    FUZZ_REQUIRE(items.intact() && dest.intact());
    requireUntouched(items, itemsBefore);
    if (n > 20) {
        FUZZ_REQUIRE(rc == ZEL_ERR_ARGUMENT && traffic.count() == 0);
        requireUntouched(dest, destBefore);
        return;
    }
    if (step != ZEL_STEP_REPLY) {
        const FuzzEvent* s = traffic.lastSend();
        // The request has 4 leading bytes, 4 bytes per item and 2 zero bytes per item. Two items
        // make 16 bytes: items in 4 to 11, zeros in 12 to 15.
        FUZZ_REQUIRE(s != nullptr && s->length == 6 * n + 4);
        const uint8_t* m = sent(*s);
        FUZZ_REQUIRE(m[0] == 0xF5 && m[1] == 0x06 && m[2] == 0x53 && m[3] == n);
        for (uint16_t i = 0; i < n; ++i) {
            const uint8_t* it = itemsBefore.bytes() + 4 * i;
            // The first two bytes of an item are swapped on the way out and the last two are not:
            // 01 02 03 04 is sent as 02 01 03 04.
            FUZZ_REQUIRE(m[4 + 4 * i] == it[1] && m[5 + 4 * i] == it[0]);
            FUZZ_REQUIRE(m[6 + 4 * i] == it[2] && m[7 + 4 * i] == it[3]);
        }
        for (uint16_t i = 4 + 4 * n; i < 6 * n + 4; ++i) FUZZ_REQUIRE(m[i] == 0);
        // One comparison serves both endings: a failed send returns its result, and a request step
        // whose send succeeded returns that result too, which is 0.
        if (s->result != 0 || step == ZEL_STEP_REQUEST) {
            FUZZ_REQUIRE(rc == s->result && traffic.count() == 1);
            requireUntouched(dest, destBefore);
            return;
        }
    }
    const Reply reply(traffic.lastReceive());
    FUZZ_REQUIRE(reply.event != nullptr);
    if (!reply.ok()) {
        FUZZ_REQUIRE(rc == reply.failure());
        requireUntouched(dest, destBefore);
        return;
    }
    FUZZ_REQUIRE(reply.event->capacity == 130);
    if (reply.at(2) != 0) {
        FUZZ_REQUIRE(rc == reply.at(2));
        requireUntouched(dest, destBefore);
        return;
    }
    // A reply this short has no byte 2, so its result is taken from byte 0 instead. This test also
    // ensures that the subtraction of 3 below cannot wrap.
    if (reply.length() <= 2) {
        FUZZ_REQUIRE(rc == reply.at(0));
        requireUntouched(dest, destBefore);
        return;
    }
    const std::size_t data = reply.length() - 3u;
    // Capacity 130 less the length word leaves 128 reply bytes, 3 leading and 125 of data. A
    // length word of 129 would mean 126 data bytes and is refused whole, not cut.
    if (data > 125) {
        FUZZ_REQUIRE(rc == ZEL_ERR_REPLY);
        requireUntouched(dest, destBefore);
        return;
    }
    FUZZ_REQUIRE(rc == 0);
    // Only the bytes that arrived are written. The rest of the 125 keep the host's values and are
    // not zeroed.
    for (std::size_t i = 0; i < 125; ++i)
        FUZZ_REQUIRE(dest.data()[i] == (i < data ? reply.at(3 + i) : destBefore.bytes()[i]));
}

void readBlock() {
    const uint32_t program = take32();
    const uint16_t a1 = take16(), a2 = take16();
    // Room for the longest text, 120 bytes, and its closing zero.
    Guarded buffer(121);
    const Snapshot before(buffer);
    const Traffic traffic;
    const StatusCode rc = noted(ReadBloc(kLink, program, a1, a2, buffer.chars()));
    FUZZ_REQUIRE(buffer.intact());
    const FuzzEvent* s = traffic.lastSend();
    FUZZ_REQUIRE(s != nullptr && s->length == 10);
    const uint8_t* m = sent(*s);
    FUZZ_REQUIRE(m[0] == 0xF5 && m[1] == 0x50);
    FUZZ_REQUIRE(sentBytes(*s).u32(2) == program);
    FUZZ_REQUIRE(sentBytes(*s).u16(6) == a1 && sentBytes(*s).u16(8) == a2);
    const Reply reply(s->result == 0 ? traffic.lastReceive() : nullptr);
    if (s->result != 0 || !reply.ok()) {
        FUZZ_REQUIRE(rc == (s->result != 0 ? s->result : reply.failure()));
        requireUntouched(buffer, before);
        return;
    }
    FUZZ_REQUIRE(reply.event->capacity == 126);
    const std::size_t received = reply.length() < 124 ? reply.length() : 124;
    // A reply under 4 bytes has no room for the text's length in bytes 2 and 3. It counts as an
    // empty text, not as an error.
    const std::size_t n = received < 4 ? 0 : reply.u16(2);
    // The text's own length must fit both the buffer and what was received: with 10 bytes
    // received, a length of 7 would end at 11 and is refused.
    if (n > 120 || (n > 0 && 4 + n > received)) {
        FUZZ_REQUIRE(rc == ZEL_ERR_REPLY);
        requireUntouched(buffer, before);
        return;
    }
    FUZZ_REQUIRE(rc == 0);
    for (std::size_t i = 0; i < n; ++i) FUZZ_REQUIRE(buffer.data()[i] == reply.at(4 + i));
    FUZZ_REQUIRE(buffer.data()[n] == 0);
    // Beyond the closing zero the buffer is left alone.
    for (std::size_t i = n + 1; i < 121; ++i) FUZZ_REQUIRE(buffer.data()[i] == before.bytes()[i]);
}

void memoryFree() {
    const uint8_t p = take8();
    Guarded value(4);
    const Snapshot before(value);
    const Traffic traffic;
    const StatusCode rc = noted(ReadMemoryFree(kLink, value.as<uint32_t>(), p));
    FUZZ_REQUIRE(value.intact());
    const FuzzEvent* s = traffic.lastSend();
    FUZZ_REQUIRE(s != nullptr && s->length == 4);
    FUZZ_REQUIRE(sent(*s)[0] == 0xF5 && sent(*s)[1] == 0 && sent(*s)[2] == 0x47 && sent(*s)[3] == p);
    const Reply reply(s->result == 0 ? traffic.lastReceive() : nullptr);
    if (s->result != 0 || !reply.ok()) {
        FUZZ_REQUIRE(rc == (s->result != 0 ? s->result : reply.failure()));
        requireUntouched(value, before);
        return;
    }
    // The value is written even when the status in byte 2 is not 0. Capacity 9 is the length word,
    // 3 leading reply bytes and the 4 value bytes.
    FUZZ_REQUIRE(reply.event->capacity == 9 && rc == reply.at(2));
    for (std::size_t i = 0; i < 4; ++i) FUZZ_REQUIRE(value.data()[i] == reply.at(3 + i));
}

void uploadSegment() {
    const bool whole = take8() & 1;
    Guarded segment(2), count(2), data(122);
    fuzz_link_take(segment.data(), 2);
    // The segment number is both input and output. It is kept here because the call may overwrite
    // it before the request is compared.
    const uint16_t asked = *segment.as<uint16_t>();
    const Snapshot segBefore(segment), countBefore(count), dataBefore(data);
    const Traffic traffic;
    const StatusCode rc = noted(whole ? ReadUpLoadSegment(kLink, segment.as<uint16_t>(), count.as<uint16_t>(), data.data())
                                : ReadUpLoadSegResp(kLink, segment.as<uint16_t>(), count.as<uint16_t>(), data.data()));
    FUZZ_REQUIRE(segment.intact() && count.intact() && data.intact());
    const FuzzEvent* s = whole ? traffic.lastSend() : nullptr;
    if (whole) {
        FUZZ_REQUIRE(s != nullptr && s->length == 4 && traffic.sends() == 1);
        FUZZ_REQUIRE(sent(*s)[0] == 0x3E && sent(*s)[1] == 0 && sentBytes(*s).u16(2) == asked);
    } else {
        FUZZ_REQUIRE(traffic.sends() == 0);
    }
    const Reply reply((s == nullptr || s->result == 0) ? traffic.lastReceive() : nullptr);
    if ((s != nullptr && s->result != 0) || !reply.ok()) {
        FUZZ_REQUIRE(rc == (s != nullptr && s->result != 0 ? s->result : reply.failure()));
        requireUntouched(segment, segBefore);
        requireUntouched(count, countBefore);
        requireUntouched(data, dataBefore);
        return;
    }
    FUZZ_REQUIRE(reply.event->capacity == 130);
    const std::size_t received = reply.length() < 128 ? reply.length() : 128;
    const uint16_t n = reply.u16(4);
    // A segment reply (0, or 15 for the last) too short for its number and count is refused.
    const bool cutSegment = (reply.at(1) == 0 || reply.at(1) == ZEL_LAST_SEGMENT) && received < 6;
    // The data must fit the host's 122 bytes and lie within what was received: with 10 bytes
    // received, a count of 5 would end at 11 and is refused.
    if (cutSegment || n > 122 || (n > 0 && 6u + n > received)) {
        FUZZ_REQUIRE(rc == ZEL_ERR_REPLY);
        requireUntouched(segment, segBefore);
        requireUntouched(count, countBefore);
        requireUntouched(data, dataBefore);
        return;
    }
    // Written whatever the status, a refusal included.
    FUZZ_REQUIRE(rc == reply.at(1));
    FUZZ_REQUIRE(*segment.as<uint16_t>() == reply.u16(2) && *count.as<uint16_t>() == n);
    // All 122 bytes are written: those past the count become zero, unlike in ReadLadderList, which
    // leaves them alone.
    for (std::size_t i = 0; i < 122; ++i) FUZZ_REQUIRE(data.data()[i] == (i < n ? reply.at(6 + i) : 0));
}

void downloadSegment() {
    const bool longSend = take8() & 1;
    const uint16_t number = take16();
    uint16_t n = take8();
    // A single byte already crosses the short send's limit of 122. The long send needs counts up
    // to 999 to cross its limit of 978.
    if (longSend && (n & 0x80)) n = static_cast<uint16_t>(take16() % 1000);
    Guarded data(n);
    fuzz_link_take(data.data(), n);
    const Snapshot before(data);
    const Traffic traffic;
    const StatusCode rc = noted(longSend ? WriteDownLoadSegmentLong(kLink, number, n, data.data())
                                   : WriteDownLoadSegment(kLink, number, n, data.data()));
    FUZZ_REQUIRE(data.intact());
    requireUntouched(data, before);
    if (n > (longSend ? 978 : 122)) {
        FUZZ_REQUIRE(rc == ZEL_ERR_ARGUMENT && traffic.count() == 0);
        return;
    }
    const FuzzEvent* s = traffic.lastSend();
    FUZZ_REQUIRE(s != nullptr && traffic.sends() == 1 && s->operation == (longSend ? 17 : 6));
    const uint8_t* m = sent(*s);
    FUZZ_REQUIRE(s->length == n + 6 && m[0] == 0x3B && m[1] == 0);
    FUZZ_REQUIRE(sentBytes(*s).u16(2) == number && sentBytes(*s).u16(4) == n);
    // memcmp needs valid pointers even for a length of 0, so an empty segment skips it.
    FUZZ_REQUIRE(n == 0 || std::memcmp(m + 6, before.bytes(), n) == 0);
    if (s->result != 0) {
        FUZZ_REQUIRE(rc == s->result && traffic.count() == 1);
        return;
    }
    const Reply reply(traffic.lastReceive());
    FUZZ_REQUIRE(reply.event != nullptr && reply.event->operation == 7);
    if (!reply.ok()) {
        FUZZ_REQUIRE(rc == reply.failure());
        return;
    }
    FUZZ_REQUIRE(reply.event->capacity == 6);
    // The reply repeats the segment number, and a wrong one outweighs the status: if segment 5 is
    // answered with number 4, the result is ZEL_ERR_SEGMENT even when byte 1 is 0.
    FUZZ_REQUIRE(rc == (reply.u16(2) != number ? ZEL_ERR_SEGMENT : reply.at(1)));
}

// A required address that is null: ZEL_ERR_ARGUMENT, nothing sent or received.
void nullAddress() {
    uint8_t area[200] = {};
    uint16_t word = 1, other = 1;
    DirectoryRecord record{};
    MessageRecord message{};
    const uint8_t which = take8() % 24;
    // From 1 to 4 items pass the count and size limits, as even four 28-byte tools make only 112
    // bytes. That leaves the null address as the reason for the refusal.
    const uint16_t n = static_cast<uint16_t>(1 + take8() % 4);
    // The request step is left out because it does not write the destination.
    const ExchangeStep step = take8() % 2 == 0 ? ZEL_STEP_BOTH : ZEL_STEP_REPLY;
    const Traffic traffic;
    StatusCode rc = 0;
    switch (which) {
        case 0: rc = ReadObjectResp(kLink, nullptr, n); break;
        case 1: rc = ReadVarH(kLink, 0, n, nullptr, step); break;
        case 2: rc = ReadTool(kLink, 0, n, nullptr, step); break;
        case 3: rc = ReadObjectGr36(kLink, 1, 0, 1, nullptr, step); break;
        case 4: rc = ReadObjectVarious2(kLink, 1, nullptr, step); break;
        case 5: rc = ReadLadderVar(kLink, 0x2041, 0, n, nullptr, step); break;
        case 6: rc = WriteObjectResp(kLink, nullptr); break;
        case 7: rc = ReadIden(kLink, nullptr); break;
        case 8: rc = OpenDirectory(kLink, nullptr, 0, &word); break;
        case 9: rc = OpenDirectory(kLink, &record, 0, nullptr); break;
        case 10: rc = Directory(kLink, nullptr, &word); break;
        case 11: rc = Directory(kLink, &record, nullptr); break;
        case 12: rc = ReadLadderList(kLink, n, nullptr, area, ZEL_STEP_BOTH); break;
        case 13: rc = ReadLadderList(kLink, n, area, nullptr, step); break;
        case 14: rc = ReadBloc(kLink, 1, 0, 0, nullptr); break;
        case 15: rc = ReadMemoryFree(kLink, nullptr, 0); break;
        case 16: rc = ReadUpLoadSegResp(kLink, nullptr, &word, area); break;
        case 17: rc = ReadUpLoadSegment(kLink, &word, nullptr, area); break;
        case 18: rc = ReadUpLoadSegment(kLink, &word, &other, nullptr); break;
        case 19: rc = ReadUpLoadSegReq(kLink, nullptr); break;
        case 20: rc = WriteDownLoadSegment(kLink, 1, n, nullptr); break;
        case 21: rc = WriteObjectReq(kLink, 0x93, 0, 1, nullptr, n); break;
        case 22: rc = WriteVarH(kLink, 0, n, nullptr); break;
        default: rc = WriteBloc(kLink, 1, 0, 0, nullptr); break;
    }
    noted(rc);
    FUZZ_REQUIRE(rc == ZEL_ERR_ARGUMENT && traffic.count() == 0);
    // The valid addresses passed beside the null one must not have been written either, so they
    // still hold their starting values.
    FUZZ_REQUIRE(word == 1 && other == 1 && message.capacity == 0 && record.capacity == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    // Must come before the first draw: the selectors, the arguments and the transport's answers
    // are all taken from this one input, in the order in which the calls ask for them.
    fuzz_link_begin(data, size);
    // Several calls per input, as a host makes them one after another.
    for (int call = 0; call < 8 && fuzz_link_left() > 0; ++call) {
        const uint8_t selector = take8();
        // 0xFF is taken out before the modulo, where it would otherwise give 5 and choose
        // ladderList.
        if (selector == 0xFF) {
            nullAddress();
            continue;
        }
        switch (selector % 10) {
            case 0: objectRead(); break;
            case 1: accessorRead(); break;
            case 2: hostRecord(take8() & 1); break;
            case 3: directory(); break;
            case 4: statusExports(); break;
            case 5: ladderList(); break;
            case 6: readBlock(); break;
            case 7: memoryFree(); break;
            case 8: uploadSegment(); break;
            default: downloadSegment(); break;
        }
    }
    return 0;
}
