// One exchange per export against the least work that exchange can do: the
// request copied into a record with one memcpy, one send, the reply record
// cleared, one receive, the result copied out.
#include <cstring>

#include "bench.hpp"
#include "zel2.h"

namespace bench {
namespace {

// The first byte of a negative reply. The baselines hand it back as their result in decimal: 0xFD
// is 253.
constexpr uint8_t kNegative = 0xFD;

// Templates: an object read answers with data, a service with status 0 and
// 125 payload bytes (a full directory listing, a full ladder list).
void replies() {
    // The reset comes first because templates outlive the case that set them. Codes not set below
    // keep the defaults: a write (37), an open (3A) or a close (3C) gets its code and two zeros,
    // which the baselines read as success.
    instant_reset();
    // 128 bytes is the most a template holds. A receive cuts it to the caller's capacity, so one
    // template serves reads of different sizes.
    uint8_t read[128] = {0x36, 0x00};
    for (std::size_t i = 2; i < sizeof read; ++i) read[i] = static_cast<uint8_t>(i);
    instant_template(0x36, read, sizeof read);
    // Three header bytes and 125 of payload. Byte 2 is the status the service baselines test, so
    // it has to stay 0.
    uint8_t service[128] = {0xF5, 0x00, 0x00};
    for (std::size_t i = 3; i < sizeof service; ++i) service[i] = static_cast<uint8_t>(i);
    instant_template(0xF5, service, sizeof service);
    // Only segment 65535 would now be answered as the last. The upload case asks for segment 1, so
    // its status byte is 0 and not 15.
    instant_upload_last(UINT16_MAX);
}

// What the writes, the segments and the ladder list send. registerExchanges fills it; the longest
// use is the 975 bytes of a long segment.
uint8_t g_data[1024];
// Where reads land. The longest baseline copy is the 125 payload bytes of the ladder list.
uint8_t g_out[256];
// Byte counts that the host passes at run time: the baselines copy as many
// bytes as these say, as the library does, not a count fixed when compiled.
std::size_t g_objectBytes = 16;
std::size_t g_segmentBytes = 122;
std::size_t g_longSegmentBytes = 975;

// ---- Commands ----------------------------------------------------------------

void InitPlc(benchmark::State& state) {
    replies();
    for (auto _ : state) benchmark::DoNotOptimize(InitPLC(kLink, 0));
}

// Capacity 5 leaves room for 3 message bytes, since the transport stores at most capacity - 2: the
// code, a zero and the status at byte 2. The records stand outside the loop, so an iteration pays
// for the exchange and not for setting them up.
void InitPlcBaseline(benchmark::State& state) {
    replies();
    static const uint8_t request[] = {0xF5, 0x00, 0x4D, 0x00};
    Raw q, r;
    for (auto _ : state) {
        uint16_t rc = minimalExchange(travex_send, q, request, sizeof request, r, 5);
        if (rc == 0) rc = r.message()[2];
        benchmark::DoNotOptimize(rc);
    }
}

void CloseDownload(benchmark::State& state) {
    replies();
    for (auto _ : state) benchmark::DoNotOptimize(CloseDownLoadSequence(kLink));
}

void CloseDownloadBaseline(benchmark::State& state) {
    replies();
    static const uint8_t request[] = {0x3C, 0x00};
    Raw q, r;
    for (auto _ : state) {
        // A close is answered with its status at byte 1, so capacity 4, room for two message
        // bytes, is enough. The default template's third byte is cut off.
        uint16_t rc = minimalExchange(travex_send, q, request, sizeof request, r, 4);
        if (rc == 0) rc = r.message()[1];
        benchmark::DoNotOptimize(rc);
    }
}

// ---- Object reads and writes: four objects of 4 bytes ---------------------

// An object read's baseline: the data copied out unless the reply is negative.
template <std::size_t N>
uint16_t readBaseline(Raw& q, Raw& r, const uint8_t (&request)[N], std::size_t bytes) {
    // The capacity counts 2 bytes beyond the message, and the message has 2 bytes before the data.
    // For 16 data bytes that is 20: the transport stores 18, and the data starts at message byte
    // 2.
    uint16_t rc = minimalExchange(travex_send, q, request, N, r, static_cast<uint16_t>(bytes + 4));
    if (rc != 0) return rc;
    // Tested before the copy, so a negative reply leaves g_out as it was.
    if (r.message()[0] == kNegative) return 253;
    copy(g_out, r.message() + 2, bytes);
    return 0;
}

void ReadVarH4(benchmark::State& state) {
    replies();
    for (auto _ : state) benchmark::DoNotOptimize(ReadVarH(kLink, 10, 4, g_out, ZEL_STEP_BOTH));
}

void ReadVarH4Baseline(benchmark::State& state) {
    replies();
    // The same 10 and 4 that the subject passes, as 16-bit words with the low byte first.
    static const uint8_t request[] = {0x36, 0x00, 0x93, 0x00, 0x0A, 0x00, 0x04, 0x00};
    Raw q, r;
    for (auto _ : state) benchmark::DoNotOptimize(readBaseline(q, r, request, g_objectBytes));
}

void ReadVarious4(benchmark::State& state) {
    replies();
    // Differs from the ReadVarH pair in the export called and in the 0x20 that takes the place of
    // 0x93 in the baseline's request.
    for (auto _ : state) benchmark::DoNotOptimize(ReadObjectVarious4(kLink, 0x20, 10, 4, g_out, ZEL_STEP_BOTH));
}

void ReadVarious4Baseline(benchmark::State& state) {
    replies();
    static const uint8_t request[] = {0x36, 0x00, 0x20, 0x00, 0x0A, 0x00, 0x04, 0x00};
    Raw q, r;
    for (auto _ : state) benchmark::DoNotOptimize(readBaseline(q, r, request, g_objectBytes));
}

void ReadLadder4(benchmark::State& state) {
    replies();
    for (auto _ : state) benchmark::DoNotOptimize(ReadLadderVar(kLink, 0x2042, 10, 4, g_out, ZEL_STEP_BOTH));
}

void ReadLadder4Baseline(benchmark::State& state) {
    replies();
    // 0x2042 goes out high byte first, unlike the 10 and the 4 after it. Four zero bytes make this
    // request 12 bytes long where the other reads send 8.
    static const uint8_t request[] = {0x36, 0x00, 0x20, 0x42, 0x0A, 0x00, 0x04, 0x00, 0, 0, 0, 0};
    Raw q, r;
    for (auto _ : state) benchmark::DoNotOptimize(readBaseline(q, r, request, g_objectBytes));
}

// A write's baseline: header and data in place, the reply's code tested.
uint16_t writeBaseline(Raw& q, Raw& r, const uint8_t (&header)[8], bool trailer) {
    copy(q.message(), header, 8);
    // The count is a variable, so this goes through the C library's memcpy, while the fixed 8
    // bytes above are copied inline.
    copy(q.message() + 8, g_data, g_objectBytes);
    std::size_t length = 8 + g_objectBytes;
    // The object writes end in six zero bytes and the ladder write does not: 8 + 16 + 6 = 30 bytes
    // against 24. The zeros are written on each call, so their cost is part of the baseline.
    if (trailer) {
        clear(q.message() + length, 6);
        length += 6;
    }
    // The message is already in the record, so this is the overload without a copy. Capacity 4
    // admits two reply bytes, of which only the code is looked at.
    const uint16_t rc = minimalExchange(travex_send, q, length, r, 4);
    if (rc != 0) return rc;
    return r.message()[0] == kNegative ? 253 : 0;
}

void WriteVarH4(benchmark::State& state) {
    replies();
    for (auto _ : state) benchmark::DoNotOptimize(WriteVarH(kLink, 10, 4, g_data));
}

void WriteVarH4Baseline(benchmark::State& state) {
    replies();
    static const uint8_t header[8] = {0x37, 0x00, 0x93, 0x00, 0x0A, 0x00, 0x04, 0x00};
    Raw q, r;
    // With the six-byte trailer; the ladder write's baseline passes false here.
    for (auto _ : state) benchmark::DoNotOptimize(writeBaseline(q, r, header, true));
}

void WriteVarious4(benchmark::State& state) {
    replies();
    for (auto _ : state) benchmark::DoNotOptimize(WriteObjectVarious4(kLink, 0x20, 10, 4, g_data));
}

void WriteVarious4Baseline(benchmark::State& state) {
    replies();
    static const uint8_t header[8] = {0x37, 0x00, 0x20, 0x00, 0x0A, 0x00, 0x04, 0x00};
    Raw q, r;
    for (auto _ : state) benchmark::DoNotOptimize(writeBaseline(q, r, header, true));
}

void WriteLadder4(benchmark::State& state) {
    replies();
    for (auto _ : state) benchmark::DoNotOptimize(WriteLadderVar(kLink, 0x2042, 10, 4, g_data));
}

void WriteLadder4Baseline(benchmark::State& state) {
    replies();
    // As in the ladder read, 0x2042 is stored high byte first and the two counts low byte first.
    static const uint8_t header[8] = {0x37, 0x00, 0x20, 0x42, 0x0A, 0x00, 0x04, 0x00};
    Raw q, r;
    for (auto _ : state) benchmark::DoNotOptimize(writeBaseline(q, r, header, false));
}

// ---- Ladder list of 20 items, directory --------------------------------------

void LadderList20(benchmark::State& state) {
    replies();
    // The 20 items are the first 80 bytes of g_data, four bytes each.
    for (auto _ : state) benchmark::DoNotOptimize(ReadLadderList(kLink, 20, g_data, g_out, ZEL_STEP_BOTH));
}

void LadderList20Baseline(benchmark::State& state) {
    replies();
    // The request as the library builds it: F5 06 53 20, the items, 40 zeros.
    static uint8_t request[124] = {0xF5, 0x06, 0x53, 20};
    // Each item's first two bytes change places and the last two keep theirs: item 0 of g_data is
    // 0, 7, 14, 21 and goes out as 7, 0, 14, 21. This runs once, before the timed loop, so the
    // loop measures the copy of the finished 124 bytes and the exchange.
    for (std::size_t i = 0; i < 20; ++i) {
        request[4 + 4 * i] = g_data[4 * i + 1];
        request[5 + 4 * i] = g_data[4 * i];
        request[6 + 4 * i] = g_data[4 * i + 2];
        request[7 + 4 * i] = g_data[4 * i + 3];
    }
    Raw q, r;
    for (auto _ : state) {
        // Capacity 130 takes the whole 128-byte template.
        uint16_t rc = minimalExchange(travex_send, q, request, sizeof request, r, 130);
        if (rc == 0) rc = r.message()[2];
        // The record's second word is the reply's length, as the transport stored it: 128 here.
        const uint16_t length = r.record().u16(2);
        // The lower bound comes first because length - 3u is unsigned and would wrap for a shorter
        // reply. The upper one keeps the copy within the payload that fits the record. A length of
        // 128 copies 125 bytes.
        if (rc == 0 && length >= 3 && length - 3u <= 125) copy(g_out, r.message() + 3, length - 3u);
        benchmark::DoNotOptimize(rc);
    }
}

// The subject and the baseline both write here. The baseline treats it as raw bytes and fills
// offsets 0 to 6 and 8 to 127.
DirectoryRecord g_directory;
uint16_t g_count;

void DirectoryNext(benchmark::State& state) {
    replies();
    for (auto _ : state) benchmark::DoNotOptimize(Directory(kLink, &g_directory, &g_count));
}

void DirectoryNextBaseline(benchmark::State& state) {
    replies();
    static const uint8_t request[] = {0xF5, 0x00, 0x49};
    Raw q, r;
    for (auto _ : state) {
        // Capacity 125 lets 123 message bytes through: three header bytes and 15 entries of 8. The
        // 128-byte template is cut to that.
        uint16_t rc = minimalExchange(travex_send, q, request, sizeof request, r, 125);
        if (rc == 0) {
            const uint16_t length = r.record().u16(2);
            // A reply shorter than 11 bytes has no whole entry after its three header bytes and
            // counts as 0. The full one gives (123 - 3) / 8 = 15.
            g_count = static_cast<uint16_t>(length >= 11 ? (length - 3) / 8 : 0);
            auto* out = reinterpret_cast<uint8_t*>(&g_directory);
            // The record's two words and the three header bytes go to the front as one block of 7.
            // The entries start at offset 8, so byte 7 is skipped and never written.
            copy(out, r.bytes, 4 + 3);
            copy(out + 8, r.message() + 3, 120);
            // Read last, so the record and the count are filled whatever the status says.
            rc = r.message()[2];
        }
        benchmark::DoNotOptimize(rc);
    }
}

// ---- Sequences ------------------------------------------------------------------

void Segment122(benchmark::State& state) {
    replies();
    // The number runs on through the whole case and wraps from 65535 to 0. The transport echoes
    // whatever number it was sent, so a wrap does not disturb the baseline's echo test.
    uint16_t number = 1;
    for (auto _ : state) benchmark::DoNotOptimize(WriteDownLoadSegment(kLink, number++, 122, g_data));
}

void Segment122Baseline(benchmark::State& state) {
    replies();
    Raw q, r;
    uint16_t number = 1;
    for (auto _ : state) benchmark::DoNotOptimize(minimalSegment(travex_send, q, r, number++, g_data, g_segmentBytes));
}

void Segment975(benchmark::State& state) {
    replies();
    uint16_t number = 1;
    for (auto _ : state) benchmark::DoNotOptimize(WriteDownLoadSegmentLong(kLink, number++, 975, g_data));
}

void Segment975Baseline(benchmark::State& state) {
    replies();
    Raw q, r;
    uint16_t number = 1;
    // The long send takes the place of travex_send. Header and data make 6 + 975 = 981 bytes,
    // within the 984 that Raw has for a message.
    for (auto _ : state) benchmark::DoNotOptimize(minimalSegment(travex_send_long, q, r, number++, g_data, g_longSegmentBytes));
}

uint8_t g_segment[122];

void UploadSegment(benchmark::State& state) {
    replies();
    for (auto _ : state) {
        // Set again in each round because both are outputs too. Every iteration so asks for
        // segment 1.
        uint16_t number = 1, bytes = 0;
        benchmark::DoNotOptimize(ReadUpLoadSegment(kLink, &number, &bytes, g_segment));
    }
}

void UploadSegmentBaseline(benchmark::State& state) {
    replies();
    Raw q, r;
    for (auto _ : state) {
        uint16_t number = 1, bytes = 0;
        // Built inside the loop, since the number is a run-time value in the library's call as
        // well.
        const uint8_t request[] = {0x3E, 0x00, static_cast<uint8_t>(number), static_cast<uint8_t>(number >> 8)};
        uint16_t rc = minimalExchange(travex_send, q, request, sizeof request, r, 130);
        if (rc == 0) {
            const uint16_t count = r.reply().u16(4);
            // The first test protects g_segment, which holds 122 bytes. The second refuses a reply
            // that announces more data than it carries; it is left out for an empty segment. The
            // default template just passes: 6 + 122 = 128, its length.
            if (count > 122 || (count != 0 && 6u + count > r.record().u16(2))) {
                rc = 65531;
            } else {
                number = r.reply().u16(2);
                copy(g_segment, r.message() + 6, count);
                // What the data does not fill is zeroed, so nothing of an earlier segment stays
                // behind. A full segment leaves 0 bytes to clear.
                clear(g_segment + count, 122 - count);
                bytes = count;
                rc = r.message()[1];
            }
        }
        benchmark::DoNotOptimize(rc);
        // The outputs are handed over like the status, so the compiler cannot drop the work that
        // produces them.
        benchmark::DoNotOptimize(number);
        benchmark::DoNotOptimize(bytes);
    }
}

void OpenGeneric(benchmark::State& state) {
    replies();
    for (auto _ : state) benchmark::DoNotOptimize(OpenWriteGenFile(kLink, 3, 2, 1, "PROGRAM.NC"));
}

void OpenGenericBaseline(benchmark::State& state) {
    replies();
    // Byte 11 is the length of the name, 10, and the name follows at byte 12. The rest stays zero,
    // and all 128 bytes are sent.
    static uint8_t request[128] = {0x3A, 0x00, 0x01, 0x00, 0x02, 0x03, 0, 0, 0, 0, 0x01, 10};
    copy(request + 12, "PROGRAM.NC", 10);
    Raw q, r;
    for (auto _ : state) {
        uint16_t rc = minimalExchange(travex_send, q, request, sizeof request, r, 5);
        if (rc == 0) rc = r.message()[1];
        benchmark::DoNotOptimize(rc);
    }
}

}  // namespace

void registerExchanges() {
    // Filled before the cases are registered, because their bodies send it. The product is cut to
    // a byte: index 37 gives 259, stored as 3.
    for (std::size_t i = 0; i < sizeof g_data; ++i) g_data[i] = static_cast<uint8_t>(i * 7);
    exchangePair("InitPLC", InitPlc, InitPlcBaseline);
    exchangePair("ReadVarH, 4 variables", ReadVarH4, ReadVarH4Baseline);
    exchangePair("ReadObjectVarious4, 4 objects", ReadVarious4, ReadVarious4Baseline);
    exchangePair("ReadLadderVar, 4 double words", ReadLadder4, ReadLadder4Baseline);
    exchangePair("WriteVarH, 4 variables", WriteVarH4, WriteVarH4Baseline);
    exchangePair("WriteObjectVarious4, 4 objects", WriteVarious4, WriteVarious4Baseline);
    exchangePair("WriteLadderVar, 4 double words", WriteLadder4, WriteLadder4Baseline);
    exchangePair("ReadLadderList, 20 items", LadderList20, LadderList20Baseline);
    // 15 is what the baseline's capacity allows, 120 bytes of 8-byte entries.
    exchangePair("Directory, 15 entries", DirectoryNext, DirectoryNextBaseline);
    exchangePair("OpenWriteGenFile, named", OpenGeneric, OpenGenericBaseline);
    exchangePair("WriteDownLoadSegment, 122 bytes", Segment122, Segment122Baseline);
    exchangePair("WriteDownLoadSegmentLong, 975 bytes", Segment975, Segment975Baseline);
    exchangePair("ReadUpLoadSegment, 122 bytes", UploadSegment, UploadSegmentBaseline);
    exchangePair("CloseDownLoadSequence", CloseDownload, CloseDownloadBaseline);
}

}  // namespace bench
