#include "transport.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "faults.hpp"
#include "support.hpp"

namespace zelsim::test {
namespace {

// A record with room for a long request.
struct RawRecord {
    // Two little-endian words, capacity and length, come before the message. Nothing checks a
    // message against the 1024 bytes behind them; the longest one written here is 985.
    uint8_t bytes[4 + 1024] = {};

    void request(const Bytes& message) {
        bytes[2] = static_cast<uint8_t>(message.size());
        bytes[3] = static_cast<uint8_t>(message.size() >> 8);
        std::memcpy(bytes + 4, message.data(), message.size());
    }
    // Only receive reads this word, so the tests set it after the send and before the first
    // receive.
    void capacity(uint16_t value) {
        bytes[0] = static_cast<uint8_t>(value);
        bytes[1] = static_cast<uint8_t>(value >> 8);
    }
    // Before a receive this is the request's length, and after a successful one it is the count of
    // reply bytes stored.
    uint16_t length() const { return static_cast<uint16_t>(bytes[2] | (bytes[3] << 8)); }
    Bytes message() const { return Bytes(bytes + 4, bytes + 4 + length()); }
};

class TransportTest : public ::testing::Test {
protected:
    TransportTest() : controller_(Settings{freshFolder()}) {}
    Controller controller_;
};

TEST_F(TransportTest, AnswersBusyOnceBeforeEachReply) {
    Transport transport(controller_, true);
    RawRecord record;
    record.request(hex("33 00"));
    ASSERT_EQ(transport.send(0, &record, kPlainSendBytes), kSent);
    // Capacity 5 leaves room for three bytes, so the two-byte reply is not cut.
    record.capacity(5);
    EXPECT_EQ(transport.receive(0, &record), kBusy);
    EXPECT_EQ(record.length(), 2u);  // untouched while busy
    EXPECT_EQ(transport.receive(0, &record), kSent);
    EXPECT_EQ(record.message(), hex("33 00"));
    // The one queued reply was removed when it was delivered, so the link has nothing left.
    EXPECT_EQ(transport.receive(0, &record), kNoReplyPending);
}

TEST_F(TransportTest, StoresAtMostCapacityMinusTwoBytes) {
    Transport transport(controller_, false);
    // The full reply has 24 bytes: capacity 26 just holds it, and 30 has room for 28 but still
    // stores 24. Capacity 9 cuts it to 7, and a capacity of 2 or less stores nothing.
    const struct {
        uint16_t capacity;
        std::size_t stored;
    } cases[] = {{26, 24}, {30, 24}, {9, 7}, {2, 0}, {0, 0}};
    for (const auto& c : cases) {
        RawRecord record;
        record.request(hex("0F 06 00"));
        ASSERT_EQ(transport.send(0, &record, kPlainSendBytes), kSent);
        record.capacity(c.capacity);
        ASSERT_EQ(transport.receive(0, &record), kSent);
        EXPECT_EQ(record.length(), c.stored) << c.capacity;
        EXPECT_EQ(record.bytes[0] | (record.bytes[1] << 8), c.capacity);
    }
}

TEST_F(TransportTest, RefusesRequestsLongerThanTheOperationCarries) {
    Transport transport(controller_, false);
    // Each pair stands on both sides of a limit: a request exactly as long as the room is
    // accepted, and one byte more is refused.
    const struct {
        std::size_t room;
        std::size_t length;
        uint16_t result;
    } cases[] = {{kPlainSendBytes, 136, kSent},  {kPlainSendBytes, 137, kTooLong},
                 {kTimeoutSendBytes, 128, kSent}, {kTimeoutSendBytes, 129, kTooLong},
                 {kLongSendBytes, 984, kSent},    {kLongSendBytes, 985, kTooLong}};
    for (const auto& c : cases) {
        RawRecord record;
        record.request(pad(hex("3C 00"), c.length));
        EXPECT_EQ(transport.send(7, &record, c.room), c.result) << c.length;
    }
    EXPECT_EQ(transport.send(7, nullptr, kPlainSendBytes), kNoRecord);
    // Accepted replies still wait on link 7, yet the result is kNoRecord, because the null check
    // comes before the queue is looked at.
    EXPECT_EQ(transport.receive(7, nullptr), kNoRecord);
}

TEST_F(TransportTest, KeepsTheRepliesOfEachLinkApartAndInOrder) {
    Transport transport(controller_, false);
    RawRecord record;
    record.request(hex("33 00"));
    transport.send(1, &record, kPlainSendBytes);
    record.request(hex("25 00"));
    transport.send(2, &record, kPlainSendBytes);
    record.request(hex("24 00"));
    transport.send(1, &record, kPlainSendBytes);
    record.capacity(5);
    // Link 2 is asked first although link 1 sent first; one queue shared by the links would give
    // the reply to 33 here.
    ASSERT_EQ(transport.receive(2, &record), kSent);
    EXPECT_EQ(record.message(), hex("25 00"));
    ASSERT_EQ(transport.receive(1, &record), kSent);
    EXPECT_EQ(record.message(), hex("33 00"));
    ASSERT_EQ(transport.receive(1, &record), kSent);
    EXPECT_EQ(record.message(), hex("24 00"));
    EXPECT_EQ(transport.receive(2, &record), kNoReplyPending);
}

FaultPlan faultPlan(const std::string& text) {
    std::string problem;
    auto plan = FaultPlan::parse(text, "test", problem);
    // An ASSERT macro can't be used in a function that returns a value, so a plan that does not
    // parse marks the test failed and an empty plan lets it run on.
    EXPECT_TRUE(plan) << problem;
    return plan ? std::move(*plan) : FaultPlan{};
}

// Each action on the exchange it picks, and whether the controller acted on
// the request (stop PLC): it does not for a failed send, a negative reply or a
// refusal, and does for a failed receive or a cut reply.
TEST_F(TransportTest, FaultPlanActionsChangeThePickedExchange) {
    // The busy answers come before a failure: busy 2 with receive-error gives busy, busy, then
    // 0x8011. A cut of 200 leaves the three-byte reply whole, and a plan for exchange 2 does not
    // touch the single exchange made here.
    const struct {
        const char* plan;
        uint16_t sent;
        std::vector<uint16_t> receives;  // results until the reply or failure
        const char* reply;
        bool acted;
    } cases[] = {
        {"exchange 1 send-error 0x8010", 0x8010, {kNoReplyPending}, "", false},
        {"exchange 1 receive-error 0x8011", kSent, {0x8011, kNoReplyPending}, "", true},
        {"exchange 1 receive-error 0x8011 busy 2", kSent, {kBusy, kBusy, 0x8011}, "", true},
        {"exchange 1 negative 0x27", kSent, {kSent}, "FD 27 27", false},
        {"exchange 1 status 0x24", kSent, {kSent}, "F5 00 24", false},
        {"exchange 1 cut 2", kSent, {kSent}, "F5 00", true},
        {"exchange 1 cut 0", kSent, {kSent}, "", true},
        {"exchange 1 cut 200", kSent, {kSent}, "F5 00 00", true},
        {"exchange 1 echo 9", kSent, {kSent}, "F5 00 00", true},  // not a segment reply
        {"exchange 1 busy 3", kSent, {kBusy, kBusy, kBusy, kSent}, "F5 00 00", true},
        {"exchange 1 busy 0", kSent, {kSent}, "F5 00 00", true},
        {"exchange 1 delay 1", kSent, {kSent}, "F5 00 00", true},
        {"exchange 2 send-error 0x8010", kSent, {kSent}, "F5 00 00", true},
        {"exchange 1 delay 1 send-error 0x8010", 0x8010, {kNoReplyPending}, "", false},
    };
    for (const auto& c : cases) {
        // A request that is acted on stops the PLC, so each case gets a controller of its own, in
        // a folder named after the case's index.
        Controller controller(Settings{freshFolder() / std::to_string(&c - cases)});
        Transport transport(controller, false, faultPlan(c.plan));
        RawRecord record;
        record.request(hex("F5 00 4C 00"));
        EXPECT_EQ(transport.send(4, &record, kPlainSendBytes), c.sent) << c.plan;
        record.capacity(130);
        for (uint16_t expected : c.receives) EXPECT_EQ(transport.receive(4, &record), expected) << c.plan;
        // After a failed send or receive the record still holds the request, so there is no reply
        // to compare.
        if (c.receives.back() == kSent) {
            EXPECT_EQ(record.message(), hex(c.reply)) << c.plan;
        }
        EXPECT_EQ(controller.plcRunning(), !c.acted) << c.plan;
    }
}

TEST_F(TransportTest, SegmentRepliesEchoTheNumberThePlanGives) {
    Transport transport(controller_, false,
                        faultPlan("request 3B 1 echo 7; request 3E 1 echo 0x102; request 3B 2 status 7"));
    RawRecord record;
    // The checks in here are EXPECTs because the lambda returns the reply.
    const auto ask = [&](const Bytes& request) {
        record.request(request);
        EXPECT_EQ(transport.send(0, &record, kPlainSendBytes), kSent);
        record.capacity(130);
        EXPECT_EQ(transport.receive(0, &record), kSent);
        return record.message();
    };
    ASSERT_EQ(ask(hex("3A 00 05 00 00 12 00 00 00 00")), hex("3A 00"));
    EXPECT_EQ(ask(hex("3B 00 01 00 02 00 4E 31")), hex("3B 00 07 00"));
    // The refusal asks for segment 2 again, and the controller did not take it.
    EXPECT_EQ(ask(hex("3B 00 02 00 02 00 4E 32")), hex("3B 07 02 00"));
    // This is the third 3B request on the link, which the plan does not name, so segment 2 is now
    // taken.
    EXPECT_EQ(ask(hex("3B 00 02 00 02 00 4E 32")), hex("3B 00 02 00"));
    EXPECT_EQ(ask(hex("3C 00")), hex("3C 00"));
    ASSERT_EQ(ask(hex("3D 00 05 00 00 12 00 00 00 00")), hex("3D 00"));
    // Echo 0x102 is stored low byte first, as 02 01. The data N1N2 shows that each segment was
    // taken once, in spite of the wrong echo and the refusal.
    EXPECT_EQ(ask(hex("3E 00 01 00")), hex("3E 0F 02 01 04 00") + text("N1N2"));
}

// A segment that a fault plan refuses never reaches the controller's model,
// but the store mode that drops a download on a refused segment drops it
// then too; a resend request, a lost reply or another link's refusal do not.
TEST_F(TransportTest, ASegmentThePlanRefusesCountsAsRefusedForTheStoreMode) {
    const Bytes earlier = text("EARLIER\n");
    const struct {
        const char* plan;
        const char* stored; // program 5 under the close store mode, which closes with 0
        const char* close;  // the close's reply under the clean store mode
        const char* clean;  // program 5 then
    } cases[] = {
        {"request 3B 2 status 0x26", "N1", "3C 22", "EARLIER\n"},
        {"request 3B 2 negative 0x26", "N1", "3C 22", "EARLIER\n"},
        {"request 3B 2 status 7", "N1N2", "3C 00", "N1N2"},
        {"request 3B 2 receive-error 0x8011", "N1N2", "3C 00", "N1N2"},
        {"link 9 request 3B 2 status 0x26", "N1N2", "3C 00", "N1N2"},
    };
    for (const auto& c : cases) {
        for (const StoreMode mode : {StoreMode::close, StoreMode::clean}) {
            const auto folder = freshFolder() / (std::to_string(&c - cases) + (mode == StoreMode::clean ? "clean" : "close"));
            std::filesystem::create_directories(folder);
            writeFile(folder / "5", earlier);
            Controller controller(Settings{folder, kDefaultMemory, 0, mode});
            Transport transport(controller, false, faultPlan(c.plan));
            RawRecord record;
            const auto ask = [&](const Bytes& request) {
                record.request(request);
                EXPECT_EQ(transport.send(1, &record, kPlainSendBytes), kSent);
                record.capacity(130);
                return transport.receive(1, &record) == kSent ? record.message() : Bytes{};
            };
            ask(hex("3A 00 05 00 00 12 00 00 00 00"));
            ask(hex("3B 00 01 00 02 00 4E 31"));
            ask(hex("3B 00 02 00 02 00 4E 32"));
            // The driver sends the refused segment again only when asked to.
            if (std::string(c.plan).find("status 7") != std::string::npos) ask(hex("3B 00 02 00 02 00 4E 32"));
            const Bytes closed = ask(hex("3C 00"));
            const Bytes program = readFile(folder / "5");
            if (mode == StoreMode::clean) {
                EXPECT_EQ(closed, hex(c.close)) << c.plan;
                EXPECT_EQ(program, text(c.clean)) << c.plan;
            } else {
                EXPECT_EQ(closed, hex("3C 00")) << c.plan;
                EXPECT_EQ(program, text(c.stored)) << c.plan;
            }
        }
    }
}

// Exchanges are counted per link, and a send that the transport refuses
// itself is none; the same plan gives the same run every time.
TEST_F(TransportTest, CountsExchangesPerLink) {
    Transport transport(controller_, false, faultPlan("exchange 2 send-error 0x8010; link 9 exchange 1 negative 1"));
    RawRecord record;
    record.request(hex("33 00"));
    EXPECT_EQ(transport.send(1, &record, kPlainSendBytes), kSent);
    EXPECT_EQ(transport.send(2, &record, kPlainSendBytes), kSent);
    record.request(pad(hex("33 00"), 137));
    EXPECT_EQ(transport.send(1, &record, kPlainSendBytes), kTooLong);
    record.request(hex("33 00"));
    // The refused long request was not counted, so this is exchange 2 of link 1. Link 2 reaches
    // its own exchange 2 in the next line.
    EXPECT_EQ(transport.send(1, &record, kPlainSendBytes), 0x8010);
    EXPECT_EQ(transport.send(2, &record, kPlainSendBytes), 0x8010);
    // The failed send did count, so this is exchange 3 and the plan leaves it alone.
    EXPECT_EQ(transport.send(1, &record, kPlainSendBytes), kSent);
    EXPECT_EQ(transport.send(9, &record, kPlainSendBytes), kSent);
    record.capacity(10);
    ASSERT_EQ(transport.receive(9, &record), kSent);
    EXPECT_EQ(record.message(), hex("FD 01 01"));
}

// Many threads, each on a link of its own, under one plan: each link counts
// its own exchanges, and a delay on one link holds up no other's counts.
TEST_F(TransportTest, ThreadsOnManyLinksEachCountTheirOwn) {
    Transport transport(controller_, true, faultPlan("every 3 status 0x27; link 5 every 1 delay 1; request 33 7 busy 4"));
    constexpr uint32_t kLinks = 64;
    constexpr int kExchanges = 30;
    // Both outer vectors have their full size before a thread starts, and each thread touches only
    // its own link's element, so they need no lock.
    std::vector<std::vector<Bytes>> replies(kLinks);
    std::vector<std::vector<int>> busy(kLinks);
    std::vector<std::thread> threads;
    for (uint32_t link = 0; link < kLinks; ++link)
        threads.emplace_back([&, link] {
            RawRecord record;
            for (int i = 0; i < kExchanges; ++i) {
                record.request(hex("33 00"));
                // A thread that meets an unexpected result just stops; its list of replies stays
                // short, and the size check after the join reports it.
                if (transport.send(link, &record, kPlainSendBytes) != kSent) return;
                record.capacity(10);
                int answers = 0;
                uint16_t result;
                while ((result = transport.receive(link, &record)) == kBusy) ++answers;
                if (result != kSent) return;
                replies[link].push_back(record.message());
                busy[link].push_back(answers);
            }
        });
    for (auto& thread : threads) thread.join();
    for (uint32_t link = 0; link < kLinks; ++link) {
        ASSERT_EQ(replies[link].size(), static_cast<std::size_t>(kExchanges)) << link;
        for (int i = 0; i < kExchanges; ++i) {
            // i counts from 0 and exchanges from 1, so i = 2 is exchange 3, the first one refused
            // with status 0x27.
            EXPECT_EQ(replies[link][i], (i + 1) % 3 == 0 ? hex("33 27") : hex("33 00")) << link << " " << i;
            // The seventh request of code 33 on each link is busy four times, which replaces the
            // usual single busy answer and is not added to it.
            EXPECT_EQ(busy[link][i], i + 1 == 7 ? 4 : 1) << link << " " << i;
        }
    }
}

}  // namespace
}  // namespace zelsim::test
