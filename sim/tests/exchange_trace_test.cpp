/*
 * Checks the text that an exchange trace writes, from the single field of a record up to files
 * shared or rotated. Records built by hand go either straight to the field functions or through an
 * open trace, whose file is then read back and compared as text. A trace is destroyed before its
 * file is read, so the comparison sees the finished file. The files lie in a fresh folder for each
 * test, since the expectations cover what else is in the file or beside it.
 */
#include "exchange_trace.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

#include "support.hpp"

namespace zelsim::test {
namespace {

// The layout that the trace reads: capacity word and length word, low byte first, then the
// message. The length is given apart from the message, so a record can claim more bytes than were
// copied; the rest reads as zeros. The message must fit in the 1024 bytes behind the words.
struct Record {
    uint8_t bytes[4 + 1024] = {};
    Record(uint16_t capacity, uint16_t length, const Bytes& message) {
        bytes[0] = static_cast<uint8_t>(capacity);
        bytes[1] = static_cast<uint8_t>(capacity >> 8);
        bytes[2] = static_cast<uint8_t>(length);
        bytes[3] = static_cast<uint8_t>(length >> 8);
        std::copy(message.begin(), message.end(), bytes + 4);
    }
};

std::string fileText(const std::filesystem::path& path) {
    const Bytes bytes = readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// The fields that the records give, within the rooms that the operations and
// the capacity word set, so that a trace never reads past a record.
TEST(ExchangeTraceTest, FieldsStayWithinTheRecordsRoom) {
    EXPECT_EQ(requestField(Record(0, 3, hex("0F 06 00")).bytes, kPlainSendBytes), "request=0F0600");
    EXPECT_EQ(requestField(Record(0, 0, {}).bytes, kPlainSendBytes), "request=");
    // A timed send has room for 128 bytes, so 129 is one too many: the field gives the length
    // alone and shows none of the bytes.
    EXPECT_EQ(requestField(Record(0, 129, {}).bytes, kTimeoutSendBytes), "length=129");
    // 984 bytes still fit a long send: 8 characters for "request=" and 1968 hex digits, 1976 in
    // all.
    EXPECT_EQ(requestField(Record(0, 984, {}).bytes, kLongSendBytes).size(), 8 + 2 * 984u);
    EXPECT_EQ(requestField(nullptr, kPlainSendBytes), "record=null");
    // Capacity 5 leaves room for 3 bytes, so here the length word of 2 decides and FF is not
    // shown.
    EXPECT_EQ(replyField(Record(5, 2, hex("3C 00 FF")).bytes), "reply=3C00");
    EXPECT_EQ(replyField(Record(4, 3, hex("3C 00 FF")).bytes), "reply=3C00");  // capacity - 2 bytes at most
    // Capacity 1 is smaller than the 2 that are taken off; the room must come out as 0 and not
    // wrap round to a huge unsigned number.
    EXPECT_EQ(replyField(Record(1, 3, hex("3C 00 FF")).bytes), "reply=");
    EXPECT_EQ(replyField(nullptr), "record=null");
}

TEST(ExchangeTraceTest, FoldsBusyAnswersPerLinkAndAppendsWholeLines) {
    const auto file = freshFolder() / "trace.txt";
    writeFile(file, text("earlier run\n"));
    std::string problem;
    // The flag asks for time= and dur= on the lines. Without it the lines are the same from run to
    // run and can be compared whole.
    auto trace = ExchangeTrace::open(file.string(), false, problem);
    ASSERT_TRUE(trace) << problem;
    const Record reply(5, 2, hex("33 00"));
    trace->sent(1, Operation::send, std::nullopt, "request=3300", 0, Began::now());
    trace->sent(2, Operation::sendTimeout, 50, "request=2500", 0, Began::now());
    // The 4000 busy answers write no line of their own. They are counted for link 1 and come out
    // as busy=4000 on its next finished receive, while link 2's receive in between still shows
    // busy=0.
    for (int i = 0; i < 4000; ++i) trace->received(1, Operation::receive, std::nullopt, reply.bytes, 6, Began::now());
    trace->received(2, Operation::receiveTimeout, 50, reply.bytes, 0x8011, Began::now());
    trace->received(1, Operation::receive, std::nullopt, reply.bytes, 0, Began::now());
    // The count has begun again at 0 after the line that gave it. 0x8001 is 32769, a failure, so
    // the line has no reply= although the record holds one.
    trace->received(1, Operation::receive, std::nullopt, reply.bytes, 0x8001, Began::now());
    trace.reset();
    const std::string written = fileText(file);
    EXPECT_TRUE(std::regex_search(written, std::regex(R"(^earlier run\nprocess pid=\d+ exe=\S+ time=\S+Z\n)")))
        << written;
    EXPECT_EQ(written.substr(written.find("link=")), ""
                              "link=1 op=6 request=3300 result=0\n"
                              "link=2 op=16 timeout=50 request=2500 result=0\n"
                              "link=2 op=15 timeout=50 busy=0 result=32785\n"
                              "link=1 op=7 busy=4000 reply=3300 result=0\n"
                              "link=1 op=7 busy=0 result=32769\n");

    auto timed = ExchangeTrace::open(file.string(), true, problem);
    ASSERT_TRUE(timed);
    // The receive's time begins with its first busy answer, and its dur= runs to its end.
    const Began start{std::chrono::system_clock::now() - std::chrono::seconds(2),
                      std::chrono::steady_clock::now() - std::chrono::seconds(2)};
    // The start lies 2 s in the past on both clocks, so dur=, in microseconds, must reach 2000000
    // without the test having to sleep.
    timed->sent(3, Operation::sendLong, std::nullopt, "request=", 0, start);
    timed->received(3, Operation::receive, std::nullopt, reply.bytes, 6, start);
    // This call says that it began now, but the line must keep the start of the busy answer before
    // it; a dur= near 0 would mean that this start was lost.
    timed->received(3, Operation::receive, std::nullopt, reply.bytes, 0, Began::now());
    timed.reset();
    const std::string all = fileText(file);
    std::smatch found;
    ASSERT_TRUE(std::regex_search(
        all, found,
        std::regex(R"(time=(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z) dur=(\d+) link=3 op=17 request= result=0\n)"
                   R"(time=(\S+) dur=(\d+) link=3 op=7 busy=1 reply=3300 result=0\n$)")))
        << all;
    EXPECT_EQ(found[1].str(), found[3].str());        // both began at the send's start
    EXPECT_GE(std::stoll(found[2].str()), 2000000);   // the send took its 2 s
    EXPECT_GE(std::stoll(found[4].str()), 2000000);   // and so did the receive, from its first busy answer

    EXPECT_FALSE(ExchangeTrace::open((file.parent_path() / "no-such-folder" / "t.txt").string(), false, problem));
    EXPECT_NE(problem.find("cannot be opened for writing"), std::string::npos);
}

// Two traces on one file, as two processes tracing at once: every line
// arrives whole and none overwrites another's.
TEST(ExchangeTraceTest, TracesOfOneFileAppendWithoutLosingLines) {
    const auto file = freshFolder() / "trace.txt";
    constexpr int kLines = 2000;
    // 1968 digits make each line long, so that a line written in pieces would have a good chance
    // of being split by the other writer.
    const std::string request = "request=" + std::string(2 * 984, 'A');  // a long send's line
    std::vector<std::thread> writers;
    for (uint32_t link = 1; link <= 2; ++link)
        writers.emplace_back([&, link] {
            std::string problem;
            // Each thread opens a trace of its own, so nothing kept inside one ExchangeTrace
            // object can be what holds the lines apart.
            auto trace = ExchangeTrace::open(file.string(), false, problem);
            ASSERT_TRUE(trace) << problem;
            for (int i = 0; i < kLines; ++i) trace->sent(link, Operation::sendLong, std::nullopt, request, 0, Began::now());
        });
    for (auto& writer : writers) writer.join();

    const std::string all = fileText(file);
    std::size_t lines[3] = {};
    for (std::size_t at = 0; at < all.size();) {
        const std::size_t end = all.find('\n', at);
        ASSERT_NE(end, std::string::npos) << "a line without its end";
        const std::string line = all.substr(at, end - at);
        // The whole line is compared: one with foreign text in it matches neither link and leaves
        // a count short of 2000.
        for (uint32_t link = 1; link <= 2; ++link)
            if (line == "link=" + std::to_string(link) + " op=17 " + request + " result=0") ++lines[link];
        at = end + 1;
    }
    EXPECT_EQ(lines[1], kLines);
    EXPECT_EQ(lines[2], kLines);
    std::size_t processes = 0;
    // The first process line stands at offset 0 with no line break before it, so the first search
    // goes without one and the later ones ask for it.
    for (std::size_t at = all.find("process "); at != std::string::npos; at = all.find("\nprocess ", at + 1)) ++processes;
    EXPECT_EQ(processes, 2u);
}

#if !defined(_WIN32)
// A bounded trace rotates among names that someone else may have planted
// links at: none is written through or read, and none stays in the set; an
// oldest file with a fault is kept under a new name of its own.
TEST(ExchangeTraceTest, RotationNeverGoesThroughALinkAtTheSetsNames) {
    const auto folder = freshFolder();
    const auto file = folder / "trace.txt";
    const std::string outside = "link=9 op=7 busy=0 result=32785\n";  // a fault, were it read
    writeFile(folder / "outside.txt", text(outside));
    for (const char* name : {"trace.txt.1", "trace.txt.2"})
        std::filesystem::create_symlink(folder / "outside.txt", folder / name);
    ::setenv("ZEL2_TRACE_MAX", "300", 1);
    ::setenv("ZEL2_TRACE_KEEP", "3", 1);
    ::setenv("ZEL2_TRACE_KEEP_FAULTS", "1", 1);
    std::string problem;
    auto trace = ExchangeTrace::open(file.string(), false, problem);
    // Taken back before the ASSERT below, which would leave the test early and pass the settings
    // on to the tests that follow.
    for (const char* name : {"ZEL2_TRACE_MAX", "ZEL2_TRACE_KEEP", "ZEL2_TRACE_KEEP_FAULTS"}) ::unsetenv(name);
    ASSERT_TRUE(trace) << problem;
    const Record reply(5, 2, hex("33 00"));
    // 80 lines come to some 2800 characters against a ZEL2_TRACE_MAX of 300, so the set rotates
    // several times. Every fourth receive fails, ten in all, so that oldest files with a fault in
    // them come up.
    for (int i = 0; i < 40; ++i) {
        trace->sent(1, Operation::send, std::nullopt, "request=3300", 0, Began::now());
        trace->received(1, Operation::receive, std::nullopt, reply.bytes, i % 4 == 0 ? 0x8011 : 0, Began::now());
    }
    trace.reset();

    EXPECT_EQ(fileText(folder / "outside.txt"), outside);
    std::size_t faults = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name == "outside.txt") continue;
        SCOPED_TRACE(name);
        // symlink_status looks at the name itself; status would follow a link and report its
        // target as a regular file.
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(entry.path())));
        EXPECT_EQ(fileText(entry.path()).find("link=9"), std::string::npos);
        faults += name.find(".fault-") != std::string::npos;
    }
    EXPECT_NE(faults, 0u);
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(folder / "trace.txt.2")));
}
#endif

}  // namespace
}  // namespace zelsim::test
