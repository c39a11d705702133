// The trace reader and the replay on their own: the host's calls made here
// directly on the replay, with records built by hand, a wait that only notes
// what it is asked, and the report caught.
#include "replay.hpp"

#include <gtest/gtest.h>

#include <array>

#include "support.hpp"
#include "transport.hpp"

namespace zelsim::test {
namespace {

// ---- Reading ------------------------------------------------------------------------

TEST(TraceReaderTest, ReadsEveryKindOfLineThatTheTracesWrite) {
    TraceProblem problem;
    // Nine lines, one of them blank, with LF and CR LF ends mixed and no line end at all behind
    // the last. Both the fields and the ends must read alike, which gives 8 entries.
    const auto lines = readTrace("time=2026-12-24T03:30:00.123456Z link=5 op=6 request=0F0600 result=0\n"
                                 "link=5 op=7 busy=1 reply=0F00 result=0\r\n"
                                 "\n"
                                 "link=4294967295 op=16 timeout=1000 length=200 result=32770\n"
                                 "link=5 op=17 record=null result=32771\n"
                                 "link=6 op=15 timeout=0 busy=18446744073709551615 result=32769\n"
                                 "link=6 op=7 busy=0 record=null result=0\n"
                                 "link=6 op=6 request= result=0\n"
                                 "link=6 op=7 busy=0 reply= result=0",
                                 problem);
    ASSERT_TRUE(lines) << problem.line << ": " << problem.reason;
    ASSERT_EQ(lines->size(), 8u);
    const TraceLine& first = (*lines)[0];
    // Microseconds since 1970 in UTC: 1798083000 s is 03:30:00 on that day, and the six decimals
    // follow as 123456.
    EXPECT_EQ(first.time, int64_t{1798083000123456});
    EXPECT_EQ(first.bytes, hex("0F 06 00"));
    EXPECT_EQ((*lines)[2].number, 4u);
    // A request too long for its operation has its length in the trace in place of its bytes, and
    // the entry must keep the two apart.
    EXPECT_EQ((*lines)[2].record, TraceLine::Record::length);
    EXPECT_EQ((*lines)[2].length, 200u);
    EXPECT_EQ((*lines)[2].timeout, 1000u);
    EXPECT_EQ((*lines)[3].record, TraceLine::Record::null);
    // A failed receive shows no record field, which is none. That differs from null, where the
    // line says record=null, and from an empty reply=, which is bytes with nothing in them.
    EXPECT_EQ((*lines)[4].record, TraceLine::Record::none);
    // The largest 64-bit count must read without overflow.
    EXPECT_EQ((*lines)[4].busy, UINT64_MAX);
    EXPECT_EQ((*lines)[5].record, TraceLine::Record::null);
    EXPECT_EQ((*lines)[7].record, TraceLine::Record::bytes);
    EXPECT_TRUE((*lines)[7].bytes.empty());
    // Written back as the trace writes them, without the time.
    EXPECT_EQ(first.text(), "link=5 op=6 request=0F0600 result=0");
    EXPECT_EQ((*lines)[2].text(), "link=4294967295 op=16 timeout=1000 length=200 result=32770");
    EXPECT_EQ((*lines)[4].text(), "link=6 op=15 timeout=0 busy=18446744073709551615 result=32769");
}

TEST(TraceReaderTest, RefusesAtTheFirstLineThatDoesNotReadWithTheReason) {
    const std::string good = "link=5 op=6 request=0F0600 result=0\n";
    // 137 bytes, one more than the 136 that op=6 carries.
    const std::string room = std::string(2 * 137, 'A');
    // A line and a piece of the reason it must be refused for. Some lines are well formed but
    // could not have come from a trace: length=100 is within the 136 bytes that would be shown as
    // request=, and result=6 is a busy answer, which is counted in the busy= of a later line.
    struct Case {
        std::string line;
        std::string reason;
    } cases[] = {
        {"link=5 op=6 request=0F0600", "result= expected, not the line's end"},
        {"link=5 op=6 request=0F0600 result=0 extra", "\"extra\" after result="},
        {"link=x op=6 request=00 result=0", "link=x is no number"},
        {"link=5 op=8 request=00 result=0", "an unknown operation: op=8"},
        {"link=5 op=6 request=0F060 result=0", "a hex field of odd length: request= has 5 digits"},
        {"link=5 op=7 busy=0 reply=0F0 result=0", "a hex field of odd length: reply= has 3 digits"},
        {"link=5 op=6 request=" + room + " result=0", "request= holds 137 bytes, and op=6 carries at most 136"},
        {"link=5 op=16 timeout=1 request=" + std::string(2 * 129, '0') + " result=0", "op=16 carries at most 128"},
        {"link=5 op=6 request=0G result=0", "no hex digit"},
        {"link=5 op=16 request=00 result=0", "timeout= expected"},
        {"link=5 op=6 length=100 result=32770", "length=100 is within op=6's room"},
        {"link=5 op=7 busy=0 result=0", "a receive that returns 0 shows its reply="},
        {"link=5 op=7 busy=0 reply=00 result=32769", "reply= only when it returns 0"},
        {"link=5 op=7 busy=1 result=6", "a busy answer (result=6) writes no line"},
        {"link=5 op=6 request=00 result=65536", "result=65536 is no number from 0 to 65535"},
        {"time=2026-12-24 link=5 op=6 request=00 result=0", "time= is not of the form"},
        {"link=5  op=6 request=00 result=0", "op= expected"},
    };
    for (const Case& c : cases) {
        TraceProblem problem;
        EXPECT_FALSE(readTrace(good + good + c.line + "\n" + good, problem)) << c.line;
        EXPECT_EQ(problem.line, 3u) << c.line;
        EXPECT_NE(problem.reason.find(c.reason), std::string::npos) << c.line << ": " << problem.reason;
    }
}

// ---- Replaying ------------------------------------------------------------------------

// A record as the library hands one over: capacity word, length word, message.
struct Record {
    // Starts as zeros, so whichever word a test does not set reads as 0.
    std::array<uint8_t, 4 + 1024> bytes{};
    // A record for a send: the length word and the message are filled, and the capacity stays 0.
    // The message must fit in 1024 bytes.
    static Record request(const Bytes& message) {
        Record record;
        record.bytes[2] = static_cast<uint8_t>(message.size());
        record.bytes[3] = static_cast<uint8_t>(message.size() >> 8);
        std::copy(message.begin(), message.end(), record.bytes.begin() + 4);
        return record;
    }
    // An empty record for a receive. The capacity counts the 2 bytes of the length word, so 130
    // gives room for a reply of 128 bytes and 3 gives room for one.
    static Record reply(uint16_t capacity) {
        Record record;
        record.bytes[0] = static_cast<uint8_t>(capacity);
        record.bytes[1] = static_cast<uint8_t>(capacity >> 8);
        return record;
    }
    // Cuts the message out by the length word that the replay wrote, low byte first. A record that
    // no reply has filled yet gives an empty message.
    Bytes message() const {
        const std::size_t length = bytes[2] | (bytes[3] << 8);
        return Bytes(bytes.begin() + 4, bytes.begin() + 4 + static_cast<std::ptrdiff_t>(length));
    }
};

// Opens replays on a trace written to a fresh folder and collects what they ask of the host: waits
// in waits_, reports in reports_. Both lists grow over all replays of a test, so a test that loops
// over cases clears them itself. The callbacks hold the fixture's address, so a replay must not
// outlive the test.
class ReplayTest : public ::testing::Test {
protected:
    void SetUp() override { folder_ = freshFolder(); }

    // Writes the trace and opens a replay on it. The trace path in settings is overwritten, the
    // other settings are kept. A second call with the same text writes the same bytes again, which
    // is what lets a position file from the first replay fit the next one.
    std::unique_ptr<Replay> replay(const std::string& trace, ReplaySettings settings = {},
                                   const std::string& faults = "") {
        writeFile(folder_ / "trace.txt", text(trace));
        settings.trace = (folder_ / "trace.txt").string();
        std::string problem;
        auto plan = FaultPlan::parse(faults, "test", problem);
        EXPECT_TRUE(plan) << problem;
        // The wait notes the milliseconds and returns at once, so tests with traced delays take no
        // time.
        auto made = Replay::open(
            settings, std::move(*plan), [this](std::chrono::milliseconds time) { waits_.push_back(time.count()); },
            [this](const std::string& line) { reports_.push_back(line); }, problem);
        EXPECT_TRUE(made) << problem;
        problem_ = problem;
        return made;
    }
    // Sends the request, given in hex, in a record of its own, with the room that belongs to the
    // operation. The timed operations need a timeout; for the others it stays unset.
    uint16_t send(Replay& replay, uint32_t link, const std::string& request, Operation operation = Operation::send,
                  std::optional<uint32_t> timeout = std::nullopt) {
        Record record = Record::request(hex(request));
        return replay.send(link, operation, timeout, record.bytes.data(), sendRoom(operation));
    }
    // Receives until the answer is not busy; busy counts the busy answers.
    uint16_t receive(Replay& replay, uint32_t link, Record& record, uint64_t& busy,
                     Operation operation = Operation::receive, std::optional<uint32_t> timeout = std::nullopt) {
        // Set here so that one variable can serve call after call. A traced busy=2 takes three
        // calls of the replay: two that answer busy and the one that ends the loop.
        busy = 0;
        uint16_t result = kBusy;
        while ((result = replay.receive(link, operation, timeout, record.bytes.data())) == kBusy) ++busy;
        return result;
    }

    std::filesystem::path folder_;
    // The milliseconds asked for, in the order of the calls; a wait of 0 is noted as well.
    std::vector<int64_t> waits_;
    std::vector<std::string> reports_;
    std::string problem_;
};

constexpr const char* kSession =
    "link=5 op=6 request=3A00D2040012 result=0\n"          // line 1
    "link=6 op=6 request=0F0600 result=0\n"                // line 2: another link, in between
    "link=5 op=7 busy=2 reply=3A00 result=0\n"             // line 3
    "link=5 op=17 request=3B0001000300410A0D result=0\n"   // line 4
    "link=5 op=7 busy=0 reply=3B24 result=0\n"             // line 5
    "link=5 op=16 timeout=1000 request=3C00 result=0\n"    // line 6
    "link=5 op=15 timeout=1000 busy=1 reply=3C00 result=0\n"  // line 7
    "link=6 op=7 busy=0 result=32785\n"                    // line 8: a failed receive
    "link=6 op=7 busy=0 result=32769\n";                   // line 9: a receive with no send before it

TEST_F(ReplayTest, EachLinkReplaysItsOwnLinesInOrder) {
    auto replay = this->replay(kSession);
    ASSERT_TRUE(replay);
    Record reply = Record::reply(130);
    uint64_t busy = 0;
    // Link 6 first, although link 5 came first in the trace.
    EXPECT_EQ(send(*replay, 6, "0F 06 00"), kSent);
    EXPECT_EQ(receive(*replay, 6, reply, busy), 32785);
    EXPECT_EQ(receive(*replay, 6, reply, busy), 32769);
    EXPECT_EQ(send(*replay, 5, "3A 00 D2 04 00 12"), kSent);
    EXPECT_EQ(receive(*replay, 5, reply, busy), kSent);
    EXPECT_EQ(busy, 2u);
    EXPECT_EQ(reply.message(), hex("3A 00"));
    EXPECT_EQ(send(*replay, 5, "3B 00 01 00 03 00 41 0A 0D", Operation::sendLong), kSent);
    EXPECT_EQ(receive(*replay, 5, reply, busy), kSent);
    EXPECT_EQ(reply.message(), hex("3B 24"));
    EXPECT_EQ(send(*replay, 5, "3C 00", Operation::sendTimeout, 1000), kSent);
    EXPECT_EQ(receive(*replay, 5, reply, busy, Operation::receiveTimeout, 1000), kSent);
    EXPECT_EQ(busy, 1u);
    EXPECT_TRUE(reports_.empty());
    // Without timing every wait is asked for 0.
    EXPECT_EQ(waits_, (std::vector<int64_t>{0, 0, 0, 0}));
}

// Each planted divergence fails the call with the simulator's code and says
// where and how, once; later calls on that link fail the same way, silently.
TEST_F(ReplayTest, ADivergenceFailsTheLinkAndSaysWhereOnce) {
    // One call of the host. The flag send decides which of the other fields are used: request for
    // a send, capacity for a receive.
    struct Step {
        bool send;
        std::string request;  // a send's
        Operation operation;
        std::optional<uint32_t> timeout;
        uint16_t capacity;  // a receive's
    };
    const Step open{true, "3A 00 D2 04 00 12", Operation::send, std::nullopt, 0};
    const Step openReply{false, "", Operation::receive, std::nullopt, 130};
    struct Case {
        const char* name;
        std::vector<Step> steps;  // the last one diverges
        std::string where;
        std::string difference;
    } cases[] = {
        {"another request byte", {open, openReply, {true, "3B 00 02 00 03 00 41 0A 0D", Operation::sendLong, {}, 0}},
         "at line 4", "first difference at byte 2: 01 expected, 02 came"},
        {"a shorter request", {open, openReply, {true, "3B 00 01 00 03 00 41 0A", Operation::sendLong, {}, 0}},
         "at line 4", "first difference at byte 8: 0D expected, none came"},
        {"another operation", {open, openReply, {true, "3B 00 01 00 03 00 41 0A 0D", Operation::send, {}, 0}},
         "at line 4", "first difference: the operation, op=17 expected, op=6 came"},
        {"a missing send", {open, openReply, {false, "", Operation::receive, {}, 130}}, "at line 4",
         "first difference: the operation, op=17 expected, op=7 came"},
        {"an extra send", {open, {true, "3F 00", Operation::send, {}, 0}}, "at line 3",
         "first difference: the operation, op=7 expected, op=6 came"},
        {"another time-out value",
         {open, openReply, {true, "3B 00 01 00 03 00 41 0A 0D", Operation::sendLong, {}, 0}, {false, "", Operation::receive, {}, 130},
          {true, "3C 00", Operation::sendTimeout, 2000, 0}},
         "at line 6", "first difference: the time-out, 1000 expected, 2000 came"},
        {"a reply beyond the room", {open, {false, "", Operation::receive, {}, 3}}, "at line 3",
         "first difference at byte 1: the traced reply holds 2 bytes, and the host's record has room for 1"},
        {"a send after the trace", {{true, "0F 06 00", Operation::send, {}, 0}, {false, "", Operation::receive, {}, 130},
                                    {false, "", Operation::receive, {}, 130}, {true, "0F 06 00", Operation::send, {}, 0}},
         "after line 9, where the link's trace ends", "first difference: a call that the trace does not have"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture lasts for all cases, so whatever the previous case reported, at the end of
        // its replay too, has to go before this one is counted.
        reports_.clear();
        auto replay = this->replay(kSession);
        ASSERT_TRUE(replay);
        const uint32_t link = c.steps.front().request == "0F 06 00" ? 6 : 5;
        uint16_t result = 0;
        for (const Step& step : c.steps) {
            Record reply = Record::reply(step.capacity);
            uint64_t busy = 0;
            result = step.send ? send(*replay, link, step.request, step.operation, step.timeout)
                               : receive(*replay, link, reply, busy, step.operation, step.timeout);
            // Sends ahead of the last step must succeed, or the case would diverge too early and
            // prove nothing. Receives are not checked here, because those on link 6 rightly return
            // the traced failures 32785 and 32769.
            if (&step != &c.steps.back() && step.send) {
                EXPECT_EQ(result, kSent);
            }
        }
        EXPECT_EQ(result, kDiverged);
        ASSERT_EQ(reports_.size(), 1u);
        const std::string& said = reports_.front();
        EXPECT_NE(said.find("trace.txt\" diverges on link " + std::to_string(link) + " " + c.where), std::string::npos)
            << said;
        EXPECT_NE(said.find(c.difference), std::string::npos) << said;
        EXPECT_NE(said.find("fail with 32774"), std::string::npos) << said;
        // The same link stays failed without a word; another goes on.
        Record reply = Record::reply(130);
        uint64_t busy = 0;
        // A send and a receive are both tried, as the link must refuse either kind of call.
        EXPECT_EQ(send(*replay, link, "3C 00"), kDiverged);
        EXPECT_EQ(receive(*replay, link, reply, busy), kDiverged);
        EXPECT_EQ(reports_.size(), 1u);
        if (link == 5) {
            EXPECT_EQ(send(*replay, 6, "0F 06 00"), kSent);
        }
    }
}

TEST_F(ReplayTest, ADivergenceShowsBothSidesInHexAndDecoded) {
    auto replay = this->replay(kSession);
    ASSERT_TRUE(replay);
    // Only the code differs, 3D for 3A. Both sides decode to program 1234, which is 0x04D2 stored
    // low byte first as D2 04.
    EXPECT_EQ(send(*replay, 5, "3D 00 D2 04 00 12"), kDiverged);
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_NE(reports_[0].find("expected link=5 op=6 request=3A00D2040012 result=0 (open download, program 1234); "
                               "came op=6 request=3D00D2040012 (open upload, program 1234); "
                               "first difference at byte 0: 3A expected, 3D came"),
              std::string::npos)
        << reports_[0];
}

// The report names the field that differs, in the request's own terms, ahead
// of both sides and the first byte that differs.
TEST_F(ReplayTest, ADivergenceNamesTheFieldThatDiffers) {
    // A traced send and the host's call that departs from it. In 3B 00 03 00 03 00 41 0A 0D the
    // segment number is in bytes 2 and 3, the length of the data in 4 and 5, and the data starts
    // at byte 6, so a change in byte 7 is reported as the data's byte 1. When the last byte is
    // missing, the whole request's length is named, 9 against 8.
    struct Case {
        const char* traced;  // link 1's first line
        Operation operation;
        std::optional<uint32_t> timeout;
        const char* sent;
        std::string field;
    } cases[] = {
        {"op=17 request=3B0003000300410A0D", Operation::sendLong, {}, "3B 00 04 00 03 00 41 0A 0D",
         "segment number: the trace has 3, the host sent 4"},
        {"op=17 request=3B0003000300410A0D", Operation::sendLong, {}, "3B 00 03 00 03 00 41 0B 0D",
         "segment data, its byte 1: the trace has 0A, the host sent 0B"},
        {"op=17 request=3B0003000300410A0D", Operation::sendLong, {}, "3B 00 03 00 03 00 41 0A",
         "length: the trace has 9 bytes, the host sent 8"},
        {"op=6 request=3A00D2040012", Operation::send, {}, "3A 00 D3 04 00 12",
         "program number: the trace has 1234, the host sent 1235"},
        {"op=6 request=3A00D2040012", Operation::send, {}, "3A 00 D2 04 00 0C",
         "kind of file: the trace has 12, the host sent 0C"},
        {"op=6 request=3A00D2040012", Operation::send, {}, "3D 00 D2 04 00 12",
         "request: the trace has open download, the host sent open upload"},
        {"op=6 request=F550D2040000020000000000", Operation::send, {}, "F5 50 D2 04 00 00 03 00 00 00 00 00",
         "block number: the trace has 2, the host sent 3"},
        {"op=6 request=F5004800000000", Operation::send, {}, "F5 00 48 05 00 00 00",
         "first program number: the trace has 0, the host sent 5"},
        {"op=6 request=0F0600", Operation::send, {}, "0F 07 00", "request byte 1: the trace has 06, the host sent 07"},
        {"op=17 request=3C00", Operation::send, {}, "3C 00",
         "operation: the trace has op=17 (long send), the host called op=6 (send)"},
        {"op=16 timeout=1000 request=3C00", Operation::sendTimeout, 2000, "3C 00",
         "time-out: the trace has 1000, the host's call has 2000"},
        {"op=6 length=200 result=32770", Operation::send, {}, "3C 00",
         "record: the trace has length=, the host's call has request="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        reports_.clear();
        // A case that brings its own result= keeps it, as the length= one does with 32770; the
        // others get result=0, since a line without a result does not read.
        auto replay = this->replay(std::string("link=1 ") + c.traced + (std::string(c.traced).find("result=") == std::string::npos ? " result=0" : "") +
                                   "\nlink=1 op=7 busy=0 reply=3B00 result=0\n");
        ASSERT_TRUE(replay);
        EXPECT_EQ(send(*replay, 1, c.sent, c.operation, c.timeout), kDiverged);
        ASSERT_EQ(reports_.size(), 1u);
        const std::string& said = reports_.front();
        // The field must follow the place directly, ahead of "expected". The next search starts
        // from there, so it also checks that the byte difference comes later in the report.
        const std::size_t field = said.find("at line 1: " + c.field + "; expected link=1 ");
        EXPECT_NE(field, std::string::npos) << said;
        EXPECT_NE(said.find("; first difference", field), std::string::npos) << said;  // the bytes too
    }
    // A receive whose traced reply is longer than the host's record has room for.
    reports_.clear();
    auto replay = this->replay("link=1 op=6 request=3300 result=0\nlink=1 op=7 busy=0 reply=330000 result=0\n");
    ASSERT_TRUE(replay);
    // Capacity 4 leaves 2 bytes, one too few for the traced reply 33 00 00.
    Record reply = Record::reply(4);
    uint64_t busy = 0;
    EXPECT_EQ(send(*replay, 1, "33 00"), kSent);
    EXPECT_EQ(receive(*replay, 1, reply, busy), kDiverged);
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_NE(reports_[0].find("at line 2: reply length: the trace has 3 bytes, the host's record has room for 2; "),
              std::string::npos)
        << reports_[0];
}

TEST_F(ReplayTest, TimingAsksTheWaitForTheTracedTime) {
    // The first pair lies 300 ms apart across midnight, so the dates must count as well as the
    // times of day. The second pair lies 400 microseconds apart, which is 0 in whole milliseconds.
    const std::string timed = "time=2026-12-24T23:59:59.900000Z link=1 op=6 request=3300 result=0\n"
                              "time=2026-12-25T00:00:00.200000Z link=1 op=7 busy=4 reply=3300 result=0\n"
                              "time=2026-12-25T00:00:01.000000Z link=1 op=6 request=2500 result=0\n"
                              "time=2026-12-25T00:00:01.000400Z link=1 op=7 busy=0 reply=2500 result=0\n";
    for (const bool timing : {true, false}) {
        SCOPED_TRACE(timing ? "with timing" : "without");
        waits_.clear();
        ReplaySettings settings;
        settings.timing = timing;
        auto replay = this->replay(timed, settings);
        ASSERT_TRUE(replay);
        Record reply = Record::reply(10);
        uint64_t busy = 0;
        EXPECT_EQ(send(*replay, 1, "33 00"), kSent);
        EXPECT_EQ(receive(*replay, 1, reply, busy), kSent);
        EXPECT_EQ(send(*replay, 1, "25 00"), kSent);
        EXPECT_EQ(receive(*replay, 1, reply, busy), kSent);
        // One wait for each receive, whatever its busy count: the four busy answers of the first
        // do not divide or repeat the 300 ms. The 800 ms between the first reply and the second
        // send are not asked for, as that time was the host's own.
        EXPECT_EQ(waits_, (timing ? std::vector<int64_t>{300, 0} : std::vector<int64_t>{0, 0}));
    }
    // A trace without times cannot give them.
    writeFile(folder_ / "untimed.txt", text(kSession));
    std::string problem;
    // The braces give the trace, no position file, and timing on. An empty plan and empty
    // callbacks will do, since open must fail before anything is replayed.
    EXPECT_FALSE(Replay::open({(folder_ / "untimed.txt").string(), "", true}, {}, {}, {}, problem));
    EXPECT_NE(problem.find("ZEL2_SIM_REPLAY_TIMING=1 needs a trace with times, and line 1 of"), std::string::npos)
        << problem;
}

TEST_F(ReplayTest, AFaultPlanAppliesOnTopOfTheTracedReplies) {
    // The counts in a plan go by link here too: the first 3B of link 5, and link 6's first
    // exchange, wherever they stand in the trace.
    auto replay = this->replay(kSession, {}, "link 5 request 3B 1 status 0x24 busy 3 delay 50; link 6 exchange 1 send-error 0x8010");
    ASSERT_TRUE(replay);
    Record reply = Record::reply(130);
    uint64_t busy = 0;
    EXPECT_EQ(send(*replay, 5, "3A 00 D2 04 00 12"), kSent);
    EXPECT_EQ(receive(*replay, 5, reply, busy), kSent);
    EXPECT_EQ(send(*replay, 5, "3B 00 01 00 03 00 41 0A 0D", Operation::sendLong), kSent);
    EXPECT_EQ(receive(*replay, 5, reply, busy), kSent);
    // The trace has busy=0 at this reply, so all three busy answers come from the plan.
    EXPECT_EQ(busy, 3u);
    EXPECT_EQ(reply.message(), hex("3B 24 01 00"));  // the controller's own refusal, segment echoed
    // The plan's delay reaches the wait although the replay runs without timing.
    EXPECT_EQ(waits_.back(), 50);
    // The send fails, and the traced answer to it is passed over.
    EXPECT_EQ(send(*replay, 6, "0F 06 00"), 0x8010);
    EXPECT_EQ(receive(*replay, 6, reply, busy), 32769);
    EXPECT_TRUE(reports_.empty());
}

// Several processes replay one session: each takes up the positions the one
// before left, through the file's offsets; a divergence stays in the file;
// the file names its trace and is never written through a link.
TEST_F(ReplayTest, APositionFileCarriesTheSessionFromProcessToProcess) {
    // One settings object serves all the replays below, so they share the position file; each
    // inner block stands for one process.
    ReplaySettings settings;
    settings.positions = (folder_ / "positions.txt").string();
    settings.trace = (folder_ / "trace.txt").string();
    Record reply = Record::reply(130);
    uint64_t busy = 0;
    {
        // The replay is destroyed at the block's end, as at a process's end, before the position
        // file is read.
        auto first = replay(kSession, settings);
        ASSERT_TRUE(first);
        EXPECT_EQ(send(*first, 5, "3A 00 D2 04 00 12"), kSent);
        EXPECT_EQ(receive(*first, 5, reply, busy), kSent);
        EXPECT_EQ(send(*first, 6, "0F 06 00"), kSent);
    }
    const auto textOf = [](const std::filesystem::path& file) {
        const Bytes kept = readFile(file);
        return std::string(kept.begin(), kept.end());
    };
    const std::string kept = textOf(settings.positions);
    const std::string session = kSession;
    const auto offsetOf = [&](int line) {
        std::size_t at = 0;
        for (int n = 1; n < line; ++n) at = session.find('\n', at) + 1;
        return std::to_string(at);
    };
    EXPECT_EQ(kept.substr(kept.find("\nlink=") + 1),
              "link=5 next=4 at=" + offsetOf(4) + "\nlink=6 next=8 at=" + offsetOf(8) + "\n");
    // The head ties the file to its trace by size; checking that the text starts with it leaves
    // the values behind first= open.
    EXPECT_EQ(kept.rfind("zel2 replay positions 2\ntrace size=" + std::to_string(session.size()) + " first=", 0), 0u) << kept;
    {
        auto second = replay(kSession, settings);
        ASSERT_TRUE(second);
        EXPECT_EQ(send(*second, 5, "3B 00 01 00 03 00 41 0A 0D", Operation::sendLong), kSent);
        EXPECT_EQ(receive(*second, 5, reply, busy), kSent);
        EXPECT_EQ(reply.message(), hex("3B 24"));
        // A divergence is kept: the next process does not go on as if nothing happened.
        EXPECT_EQ(send(*second, 6, "0F 06 01"), kDiverged);
    }
    const std::string now = textOf(settings.positions);
    EXPECT_NE(now.find("link=5 next=6 at=" + offsetOf(6) + "\n"), std::string::npos) << now;
    EXPECT_NE(now.find("link=6 next=8 at=" + offsetOf(8) + " diverged\n"), std::string::npos) << now;
    {
        auto third = replay(kSession, settings);
        ASSERT_TRUE(third);
        EXPECT_EQ(send(*third, 6, "0F 06 00"), kDiverged);
        EXPECT_EQ(send(*third, 5, "3C 00", Operation::sendTimeout, 1000), kSent);
    }
    // What the session left: link 5's last line and link 6's two.
    Positions positions;
    std::string problem;
    ASSERT_TRUE(parsePositions(textOf(settings.positions), positions, problem)) << problem;
    const auto left = linesLeft(settings.trace, positions, problem);
    EXPECT_EQ(linesLeftText(left), "link 5: 1 line left (7); link 6: 2 lines left (8, 9)");
    // No part file is left beside it.
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder_))
        files += entry.path().filename().string().find(".part") != std::string::npos;
    EXPECT_EQ(files, 0u);

    // A position file of another trace, of an earlier version, or one that does not read, is refused.
    const std::string header = kept.substr(0, kept.find("\nlink="));
    for (const std::string& bad :
         {std::string("zel2 replay positions 2\ntrace size=1 first=0 last=0\n"), std::string("zel2 replay positions\nlines=9\n"),
          header + "\nlink=5 next=2 at=" + offsetOf(2) + "\n", std::string("junk\n")}) {
        std::filesystem::remove(settings.positions);
        writeFile(settings.positions, text(bad));
        EXPECT_FALSE(Replay::open({settings.trace, settings.positions, false}, {}, {}, {}, problem)) << bad;
        EXPECT_NE(problem.find("ZEL2_SIM_REPLAY_POS"), std::string::npos) << problem;
        EXPECT_NE(problem.find("delete it to replay from the top"), std::string::npos) << problem;
    }
#if !defined(_WIN32)
    // A link planted at the file's name is never written through.
    std::filesystem::remove(settings.positions);
    writeFile(folder_ / "elsewhere.txt", text("keep"));
    std::filesystem::create_symlink(folder_ / "elsewhere.txt", settings.positions);
    std::string why;
    auto replayed = Replay::open(settings, {}, {}, [this](const std::string& line) { reports_.push_back(line); }, why);
    // Two outcomes are accepted: open may refuse the link at once, or the send fails because its
    // position cannot be kept. In both the file behind the link must still read "keep".
    if (replayed) {
        EXPECT_EQ(send(*replayed, 6, "0F 06 00"), kFailure);
    }
    EXPECT_EQ(textOf(folder_ / "elsewhere.txt"), "keep");
#endif
}

// Without a position file, lines left at the process's end are reported with their numbers.
TEST_F(ReplayTest, LinesLeftAtTheEndAreReportedWithTheirNumbers) {
    {
        // Lives in a block of its own because the report comes when the replay is destroyed; the
        // list that catches it belongs to the fixture and is still there afterwards.
        auto replay = this->replay(kSession);
        ASSERT_TRUE(replay);
        EXPECT_EQ(send(*replay, 6, "0F 06 00"), kSent);
    }
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_NE(reports_[0].find("ends with lines left unreplayed: link 5: 6 lines left (1, 3, 4, 5, 6, 7); "
                               "link 6: 2 lines left (8, 9)"),
              std::string::npos)
        << reports_[0];
}

TEST_F(ReplayTest, ATraceThatDoesNotReadIsRefusedWithItsLine) {
    writeFile(folder_ / "bad.txt", text("link=5 op=6 request=0F0600 result=0\nlink=5 op=9 busy=0 result=1\n"));
    std::string problem;
    EXPECT_FALSE(Replay::open({(folder_ / "bad.txt").string(), "", false}, {}, {}, {}, problem));
    EXPECT_NE(problem.find("bad.txt\" (ZEL2_SIM_REPLAY), line 2: an unknown operation: op=9"), std::string::npos)
        << problem;
    // No test file of this name is written; the message differs from that of a file that opens but
    // does not read.
    EXPECT_FALSE(Replay::open({(folder_ / "none.txt").string(), "", false}, {}, {}, {}, problem));
    EXPECT_NE(problem.find("none.txt\" (ZEL2_SIM_REPLAY) cannot be opened for reading"), std::string::npos) << problem;
}

// A file that is no trace at all is named for what it is.
TEST_F(ReplayTest, AFileThatIsNoTraceIsNamedForWhatItIs) {
    // A name, what to put there and a piece of the message. A byte-order mark is refused here,
    // though a fault plan file may begin with one. The NUL is reported with its line, as the rest
    // of that file is a trace; the other problems concern the file as a whole and name no line.
    struct Case {
        const char* name;
        Bytes content;  // none: a directory
        std::string said;
    } cases[] = {
        {"folder", {}, "folder\" (ZEL2_SIM_REPLAY) is a directory, not a trace"},
        {"bom.txt", hex("EF BB BF") + text("link=5 op=6 request=3300 result=0\n"),
         "bom.txt\" (ZEL2_SIM_REPLAY) begins with a UTF-8 byte-order mark"},
        {"zero-byte.txt", text("link=5 op=6 request=3300 result=0\nlink=5 op=7 busy=0 reply=33") + Bytes{0} + text("00 result=0\n"),
         "zero-byte.txt\" (ZEL2_SIM_REPLAY), line 2: a line that holds a NUL byte"},
        {"empty.txt", text(""), "empty.txt\" (ZEL2_SIM_REPLAY) is empty: it holds no line of a trace"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = folder_ / c.name;
        // The directory is told by its name, since empty content would also fit empty.txt, which
        // has to be a real file.
        if (std::string(c.name) == "folder") std::filesystem::create_directories(path);
        else writeFile(path, c.content);
        std::string problem;
        EXPECT_FALSE(Replay::open({path.string(), "", false}, {}, {}, {}, problem));
        EXPECT_NE(problem.find(c.said), std::string::npos) << problem;
    }
}

}  // namespace
}  // namespace zelsim::test
