// The request exchange as every export runs it: polling, failures, the reply record.
#include <atomic>
#include <cstring>

#include "support/fake.hpp"
#include "zel2.h"

using namespace test;

#if !defined(_WIN32)
// Counts the yields between polls: the library's sched_yield resolves here
// first, from every thread of the process.
static std::atomic<int> g_yields{0};
extern "C" int sched_yield() {
    ++g_yields;
    return 0;
}
#define YIELDS_COUNTED 1
#endif

class Exchange : public FakeTest {};

TEST_F(Exchange, PollsWhileBusyWithTheSameRecordAndYieldsBetweenPolls) {
#ifdef YIELDS_COUNTED
    g_yields = 0;
#endif
    queueReply({0xF5, 0x00, 0x09}, 3);
    EXPECT_EQ(InitPLC(7, 1), 9);
    const auto r = receives();
    ASSERT_EQ(r.size(), 4u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(r[i].result, ZEL_BUSY);
    EXPECT_EQ(r[3].result, 0);
    for (const auto& c : r) {
        EXPECT_EQ(c.capacity, 5);
        EXPECT_EQ(c.link, 7u);
    }
#ifdef YIELDS_COUNTED
    EXPECT_EQ(g_yields.load(), 3);
#endif
}

TEST_F(Exchange, WritesTheCapacityWordOnceBeforeTheFirstReceive) {
    fake_busy_capacity_probe(0x1234);
    queueReply({0x33, 0x00}, 2);
    EXPECT_EQ(InitNC(1), 0);
    const auto r = receives();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].capacity, 5);
    EXPECT_EQ(r[1].capacity, 0x1234);
    EXPECT_EQ(r[2].capacity, 0x1234);
}

TEST_F(Exchange, FailedSendIsReturnedAndNothingIsReceived) {
    queueSendFailure(0x0123);
    EXPECT_EQ(StopPLC(1), 0x0123);
    EXPECT_EQ(calls().size(), 1u);
}

TEST_F(Exchange, FailedReceiveIsReturnedAfterBusyAnswers) {
    queueFailure(0x0444, 2);
    EXPECT_EQ(StopNC(1), 0x0444);
    EXPECT_EQ(receives().size(), 3u);
}

TEST_F(Exchange, ReplyBytesTheControllerDidNotSendReadAsZero) {
    // The status byte of a two-byte reply comes from the cleared record.
    queueReply({0xF5, 0x07});
    EXPECT_EQ(StartPLC(1), 0);
}

TEST_F(Exchange, ReceiveFailureWinsOverANegativeCodeInTheRecord) {
    MessageRecord record;
    std::memset(&record, 0, sizeof record);
    record.message[0] = 0xFD;
    queueFailure(0x0555);
    EXPECT_EQ(ReadIden(1, &record), 0x0555);
}
