#include "transport.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "support.hpp"

namespace zelsim::test {
namespace {

// A record with room for a long request.
struct RawRecord {
    uint8_t bytes[4 + 1024] = {};

    void request(const Bytes& message) {
        bytes[2] = static_cast<uint8_t>(message.size());
        bytes[3] = static_cast<uint8_t>(message.size() >> 8);
        std::memcpy(bytes + 4, message.data(), message.size());
    }
    void capacity(uint16_t value) {
        bytes[0] = static_cast<uint8_t>(value);
        bytes[1] = static_cast<uint8_t>(value >> 8);
    }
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
    record.capacity(5);
    EXPECT_EQ(transport.receive(0, &record), kBusy);
    EXPECT_EQ(record.length(), 2u);  // untouched while busy
    EXPECT_EQ(transport.receive(0, &record), kSent);
    EXPECT_EQ(record.message(), hex("33 00"));
    EXPECT_EQ(transport.receive(0, &record), kNoReplyPending);
}

TEST_F(TransportTest, StoresAtMostCapacityMinusTwoBytes) {
    Transport transport(controller_, false);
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
    ASSERT_EQ(transport.receive(2, &record), kSent);
    EXPECT_EQ(record.message(), hex("25 00"));
    ASSERT_EQ(transport.receive(1, &record), kSent);
    EXPECT_EQ(record.message(), hex("33 00"));
    ASSERT_EQ(transport.receive(1, &record), kSent);
    EXPECT_EQ(record.message(), hex("24 00"));
    EXPECT_EQ(transport.receive(2, &record), kNoReplyPending);
}

}  // namespace
}  // namespace zelsim::test
