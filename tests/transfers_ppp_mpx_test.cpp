// The multi-program download: splitting at "%", the number fields, segment
// numbering per program, and how failures end the call.
#include <cstdio>
#include <string>
#include <vector>

#include "support/ppp.hpp"
#include "zel2.h"

using namespace test;

namespace {

// Each call the fake records is compared with this value, so a request sent on another link shows
// up.
constexpr LinkHandle kLink = 4;

// Reads four bytes, low byte first. The top byte is cast before its shift because it would
// otherwise be promoted to a signed int, and shifting it by 24 could reach the sign bit. There is
// no range check, so callers compare the size first.
uint32_t word32(const Bytes& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// Makes segment data readable in a failed comparison: printable ASCII stays, a carriage return
// becomes \r, a zero byte \x00.
std::string shown(const Bytes& data) {
    std::string out;
    for (uint8_t b : data) {
        if (b == '\r') out += "\\r";
        else if (b == '\n') out += "\\n";
        else if (b >= 0x20 && b < 0x7F) out += static_cast<char>(b);
        else {
            // Room for the backslash, the x, two digits and the terminating zero.
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", b);
            out += hex;
        }
    }
    return out;
}

// Every request sent, in words: "delete 120", "open 120", "segment 1 N1\r\n", "close".
std::vector<std::string> requests() {
    // Requests are told apart by first byte and size, and the size test also guards the indexing
    // that follows it. Anything unknown is still listed, as "other", so an unexpected request
    // makes the comparison fail instead of vanishing.
    std::vector<std::string> out;
    for (const Call& c : sends()) {
        const Bytes& b = c.bytes;
        if (b.size() == 7 && b[0] == 0xF5 && b[2] == 0x46) {
            out.push_back("delete " + std::to_string(word32(b, 3)));
        } else if (b.size() == 10 && b[0] == 0x3A) {
            EXPECT_EQ(b[5] & 0x12, 0x12);  // a program's identifier, second open value 0
            EXPECT_EQ(word32(b, 6), 0u);
            // The four bytes read here include byte 5, the one tested for 0x12 above, so the mask
            // keeps only the 24 bits of the program number. Numbers above 16,777,215 therefore
            // appear cut here, but whole in the delete.
            out.push_back("open " + std::to_string(word32(b, 2) & 0x00FFFFFFu));
        } else if (b.size() >= 6 && b[0] == 0x3B) {
            // Data starts at byte 6. A request of exactly six bytes is an empty segment and gives
            // "segment 2 " with nothing after the space.
            out.push_back("segment " + std::to_string(b[2] | (b[3] << 8)) + " " +
                          shown(Bytes(b.begin() + 6, b.end())));
        } else if (b == Bytes{0x3C, 0}) {
            out.push_back("close");
        } else {
            out.push_back("other");
        }
    }
    return out;
}

using Requests = std::vector<std::string>;

class Mpx : public FakeTest {
protected:
    static StatusCode download(const Bytes& content) {
        // The local file must outlive the call: it is removed only when this object goes out of
        // scope, after the result has been computed.
        TempFile file(content);
        return DownLoadFileMpx(kLink, file.path());
    }
    static StatusCode download(const std::string& content) { return download(text(content)); }
};

// The carriage return ends the number field and is dropped, but the line feed after it is already
// program text and leads segment 1. Only the last program gets an extra line feed at its end.
TEST_F(Mpx, EachProgramIsDeletedOpenedSentAndClosed) {
    EXPECT_EQ(download("%12\r\nN1\r\n%13\r\nN2\r\n"), 0);
    EXPECT_EQ(requests(), (Requests{"delete 120", "open 120", "segment 1 \\nN1\\r\\n", "close",  //
                                    "delete 130", "open 130", "segment 1 \\nN2\\r\\n\\n", "close"}));
    for (const Call& c : calls()) EXPECT_EQ(c.link, kLink);
}

TEST_F(Mpx, FileLayouts) {
    // Exactly one full segment. A program that ends on this boundary still needs a shorter last
    // segment: an empty one before the next "%", or just the added line feed at the end of the
    // file.
    const std::string full(122, 'x');
    struct Row {
        const char* what;
        std::string content;
        Requests requests;
    } const rows[] = {
        {"no % at all", "N1\r\nN2\r\n", {}},
        {"no % in 300 bytes", std::string(300, 'x'), {}},
        {"full segments' worth before the first %", std::string(250, 'x') + "%1 A",
         {"delete 10", "open 10", "segment 1 A\\n", "close"}},
        {"empty file", "", {}},
        {"bytes before the first % are skipped", "N0\r\n%1\r\nA",
         {"delete 10", "open 10", "segment 1 \\nA\\n", "close"}},
        {"a % in program text starts a program", "%1 A%2 B",
         {"delete 10", "open 10", "segment 1 A", "close", "delete 20", "open 20", "segment 1 B\\n", "close"}},
        {"a % that ends a field starts none", "%12%N1",
         {"delete 120", "open 120", "segment 1 N1\\n", "close"}},
        {"a space ends a field and is dropped", "%5 N1 X\r\n",
         {"delete 50", "open 50", "segment 1 N1 X\\r\\n\\n", "close"}},
        {"a letter ends a field and is dropped", "%5N1",
         {"delete 50", "open 50", "segment 1 1\\n", "close"}},
        {"122 bytes before the next %", "%1 " + full + "%2 B",
         {"delete 10", "open 10", "segment 1 " + full, "segment 2 ", "close",  //
          "delete 20", "open 20", "segment 1 B\\n", "close"}},
        {"122 bytes at the end", "%1 " + full,
         {"delete 10", "open 10", "segment 1 " + full, "segment 2 \\n", "close"}},
        {"the end of the file cuts a field short", "%1\r\nA%12",
         {"delete 10", "open 10", "segment 1 \\nA", "close", "delete 120", "open 120", "segment 1 \\n", "close"}},
        {"a % as the last byte names no program", "%1\r\nA%",
         {"delete 10", "open 10", "segment 1 \\nA", "close"}},
        {"a lone %", "%", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Clears the calls of the row before, which requests() would otherwise return as well.
        fake_reset();
        EXPECT_EQ(download(row.content), 0);
        EXPECT_EQ(requests(), row.requests);
    }
}

TEST_F(Mpx, SegmentsAreNumberedFromOneInEveryProgram) {
    // 250 bytes split into 122, 122 and 6, so the first program ends with segment 3 and the second
    // must start at 1 again.
    const std::string a(250, 'a'), b(10, 'b');
    EXPECT_EQ(download("%1 " + a + "%2 " + b), 0);
    EXPECT_EQ(requests(), (Requests{"delete 10", "open 10", "segment 1 " + a.substr(0, 122),
                                    "segment 2 " + a.substr(0, 122), "segment 3 aaaaaa", "close",  //
                                    "delete 20", "open 20", "segment 1 bbbbbbbbbb\\n", "close"}));
}

// Halves round up: 7.25 gives 72.5 and so 73, while 1.2499 gives 12.499 and so 12. A second point
// ends the value, so "1.2.3" counts as 1.2, and a field without digits is 0. The largest result
// that fits is 4294967295.
TEST_F(Mpx, NumberFieldIsReadAsADecimalNumberTimesTen) {
    struct Row {
        std::string field;
        uint32_t program;
    } const rows[] = {
        {"123", 1230},    {"12.3", 123},    {"7.25", 73},     {"1.2.3", 12},
        {"12.", 120},     {"", 0},          {".", 0},         {".5", 5},
        {"1.24", 12},     {"1.25", 13},     {"1.2499", 12},   {"9.95", 100},
        {"0.15", 2},      {"2.675", 27},    {"007", 70},      {"429496729.5", 4294967295u},
        {std::string(118, '0') + "1.2", 12},  // 121 bytes: the longest field there is room for
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.field);
        fake_reset();
        EXPECT_EQ(download("%" + row.field + " A"), 0);
        // The delete carries the program number unchanged, all 32 bits of it.
        const Requests sent = requests();
        // Stops the row here if the count is wrong, because the lines below index into the list.
        ASSERT_EQ(sent.size(), 4u);
        EXPECT_EQ(sent[0], "delete " + std::to_string(row.program));
        EXPECT_EQ(sent[2], "segment 1 A\\n");
    }
}

// Length and value are separate limits. 119 zeros and "1.2" make 122 bytes, one more than fits,
// though the value is small; 429496729.6 is short, but times ten it is 4294967296, one past 32
// bits.
TEST_F(Mpx, FieldsThatDoNotFitAreRefused) {
    struct Row {
        const char* what;
        std::string field;
    } const rows[] = {
        {"longer than the segment buffer", std::string(119, '0') + "1.2"},
        {"one byte too long, of a small value", std::string(121, '0') + "1"},
        {"value times 10 beyond 32 bits", "429496729.6"},
        {"far beyond", "99999999999999999999"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The valid "%2 C" at the end proves that the call stops at the bad field and does not go
        // on with the next program.
        fake_reset();
        // The program before is closed as usual; nothing is opened for this one.
        EXPECT_EQ(download("%1 A%" + row.field + " B%2 C"), ZEL_ERR_ARGUMENT);
        EXPECT_EQ(requests(), (Requests{"delete 10", "open 10", "segment 1 A", "close"}));
    }
    // Ended by the end of the file rather than by a byte of its own.
    fake_reset();
    EXPECT_EQ(download("%1 A%" + std::string(122, '0')), ZEL_ERR_ARGUMENT);
    EXPECT_EQ(requests(), (Requests{"delete 10", "open 10", "segment 1 A", "close"}));
}

// A refusal is returned as the request code in the high byte and the status in the low byte: 0x3A
// with status 5 is 0x3A05. After a refused open or segment a close still goes out, yet the first
// failure is what the caller gets. A segment answered with the repeat status is not resent here.
TEST_F(Mpx, FailuresEndTheCall) {
    const std::string content = "%1 A%2 B%3 C";
    struct Row {
        const char* what;
        void (*script)();
        StatusCode result;
        Requests requests;
    } const rows[] = {
        {"a failed delete does not matter", [] { answerStatus(0xF5, 9); }, 0,
         {"delete 10", "open 10", "segment 1 A", "close", "delete 20", "open 20", "segment 1 B", "close",
          "delete 30", "open 30", "segment 1 C\\n", "close"}},
        {"the third open is refused",
         [] {
             // Each scripted reply answers one request, so two accepted opens are queued ahead of
             // the refusal to make it hit the third program.
             answerStatus(0x3A, 0);
             answerStatus(0x3A, 0);
             answerStatus(0x3A, 5);
         },
         0x3A05,
         {"delete 10", "open 10", "segment 1 A", "close", "delete 20", "open 20", "segment 1 B", "close",
          "delete 30", "open 30", "close"}},
        {"a refused segment", [] { answerSegment(1, 9); }, 0x3B09, {"delete 10", "open 10", "segment 1 A", "close"}},
        {"a segment asked for again", [] { answerSegment(1, ZEL_REPEAT_SEGMENT); }, 0x3B07,
         {"delete 10", "open 10", "segment 1 A", "close"}},
        {"a refused close", [] { answerStatus(0x3C, 5); }, 0x3C05, {"delete 10", "open 10", "segment 1 A", "close"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        fake_reset();
        row.script();
        EXPECT_EQ(download(content), row.result);
        EXPECT_EQ(requests(), row.requests);
    }

    // The close at the end of the file.
    fake_reset();
    // No further "%" follows, so this close is triggered by the end of the file, and its refusal
    // must reach the caller too.
    answerStatus(0x3C, 5);
    EXPECT_EQ(download("%1 A"), 0x3C05);
    EXPECT_EQ(requests(), (Requests{"delete 10", "open 10", "segment 1 A\\n", "close"}));
}

// Both failures are found before the first request, so no program is deleted for a file that
// cannot be sent.
TEST_F(Mpx, LocalFileThatCannotBeOpenedSendsNothing) {
    const std::string missing = (transfers::folder() / "no such file").string();
    EXPECT_EQ(DownLoadFileMpx(kLink, missing.c_str()), ZEL_ERR_LOCAL_FILE);
    EXPECT_EQ(DownLoadFileMpx(kLink, nullptr), ZEL_ERR_ARGUMENT);
    EXPECT_TRUE(calls().empty());
}

TEST_F(Mpx, SegmentPastTheLastNumberIsRefused) {
    // 65,535 full segments; the added line feed would need segment 65,536.
    const Bytes content = concat({text("%1 "), plainBytes(65535u * 122u)});
    // Keeps the fake from storing some 65,000 segments; only the result is checked.
    fake_record(0);
    EXPECT_EQ(download(content), ZEL_ERR_TOO_MANY_SEGMENTS);
}

#if !defined(_WIN32)
// Opening a folder succeeds and the read fails, so this covers the read path. The error must not
// pass for an empty file, which returns 0.
TEST_F(Mpx, ReadErrorEndsTheCall) {
    TempFolder folder;
    EXPECT_EQ(DownLoadFileMpx(kLink, folder.path()), ZEL_ERR_LOCAL_FILE);
    EXPECT_TRUE(calls().empty());
}
#endif

}  // namespace

// A file many reads long: programs, number fields and segments fall across
// the places where the file is read in pieces, and every program still goes
// out in segments of 122 bytes and a last, shorter one.
TEST_F(Mpx, ALongFileGoesOutAsItsProgramsWhereverItsReadsEnd) {
    // 4091 bytes after "%1\n" put the next header at offsets 4094 to 4096, across a 4096-byte
    // boundary. 122 * 34 leaves an empty segment 35. The final 121 bytes and the added line feed
    // fill one segment exactly, with no empty one after it.
    const std::size_t bodies[] = {4091, 4096, 122 * 34, 1, 5000, 121};
    std::string content;
    Requests expected;
    for (std::size_t p = 0; p < std::size(bodies); ++p) {
        const unsigned number = static_cast<unsigned>(p + 1);
        std::string body;
        // The text holds no "%", which would start another program. The shift by p makes each body
        // begin with a different letter, so bytes sent under the wrong program are noticed.
        for (std::size_t i = 0; i < bodies[p]; ++i) body += "ABCDEFGHIJ\r\n"[(i + p) % 12];
        content += "%" + std::to_string(number) + "\n" + body;
        expected.push_back("delete " + std::to_string(number * 10));
        expected.push_back("open " + std::to_string(number * 10));
        std::size_t at = 0;
        unsigned segment = 1;
        // Takes only full segments; what remains, from 0 to 121 bytes, is the last one.
        for (; body.size() - at >= 122; at += 122)
            expected.push_back("segment " + std::to_string(segment++) + " " + shown(text(body.substr(at, 122))));
        // The end of the file adds a line feed to the last program's last segment.
        const std::string last = body.substr(at) + (p + 1 == std::size(bodies) ? "\n" : "");
        expected.push_back("segment " + std::to_string(segment) + " " + shown(text(last)));
        expected.push_back("close");
    }
    // requests() works from recorded calls, so recording has to be on.
    fake_record(1);
    EXPECT_EQ(download(content), 0);
    EXPECT_EQ(requests(), expected);
}
