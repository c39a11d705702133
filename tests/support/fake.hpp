// Test helpers around the fake transport.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "fake_travex.h"

namespace test {

using Bytes = std::vector<uint8_t>;

struct Call {
    uint16_t operation;
    uint16_t result;
    uint32_t link;
    uint32_t timeout;
    uint16_t capacity;
    uint16_t length;
    Bytes bytes;  // request bytes of a send, stored bytes of a receive

    bool isSend() const {
        return operation == FAKE_SEND || operation == FAKE_SEND_TIMEOUT || operation == FAKE_SEND_LONG;
    }
};

std::vector<Call> calls();
// The sends only, in order.
std::vector<Call> sends();
// The receives only, in order.
std::vector<Call> receives();

void queueReply(const Bytes& reply, uint16_t busy = 0);
void queueFailure(uint16_t result, uint16_t busy = 0);
void queueSendFailure(uint16_t result);

// Bytes from a list of values and strings, for building expected messages.
Bytes text(const std::string& s);
Bytes concat(std::initializer_list<Bytes> parts);

// A row's description as a GoogleTest case name: its letters and digits.
inline std::string caseName(const char* text) {
    std::string name;
    for (const char* p = text; *p; ++p)
        if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
    return name;
}

// Fills the stack below the caller's frame with kStackPaint, so that a byte
// the library leaves unwritten in a record of its own shows as that pattern
// rather than as the zero a fresh stack happens to hold. Call it right before
// the export; the export's records then lie in painted bytes.
inline constexpr uint8_t kStackPaint = 0xA5;
void paintStack();

// Calls reset the fake before every test and turn the automatic controller on;
// the stack the test body runs on starts painted.
class FakeTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake_reset();
        paintStack();
    }
};

}  // namespace test
