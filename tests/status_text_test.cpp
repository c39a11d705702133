// ZelStatusText: words for every code, snprintf-like sizing.
#include <cstring>
#include <string>

#include "zel2.h"
#include <gtest/gtest.h>

namespace {

// The returned length is that of the whole text, so the check against strlen also fails if a text
// outgrows the buffer and is cut.
std::string textOf(StatusCode code) {
    char buffer[128];
    const uint16_t n = ZelStatusText(code, buffer, sizeof buffer);
    EXPECT_EQ(n, std::strlen(buffer));
    return buffer;
}

}  // namespace

TEST(StatusText, DescribesEachKindOfCode) {
    // For a known transfer step the high byte picks the words and the low byte is the status,
    // shown in decimal: 0x0512 ends in 0x12, hence 18. Some low bytes have words of their own,
    // such as 0x19 after 0x3B. Codes with no known step, such as 0x0123, are shown whole in hex.
    struct {
        StatusCode code;
        const char* text;
    } const rows[] = {
        {0, "success"},
        {ZEL_ERR_LOCAL_FILE, "local file error"},
        {ZEL_ERR_ARGUMENT, "argument beyond the message room, or a required address that is null"},
        {ZEL_ERR_NO_TRANSFER, "no transfer in progress"},
        {ZEL_ERR_REPLY, "reply contradicts its room"},
        {ZEL_ERR_TOO_MANY_SEGMENTS, "too many segments"},
        {ZEL_MORE, "segment moved, more to come"},
        {ZEL_ERR_NEGATIVE, "negative reply"},
        {ZEL_SCRIPT_END, "script file ended"},
        {9, "controller status 9"},
        {0x3B09, "download segment failed: controller status 9"},
        {0x3B19, "download segment failed: segment number not echoed"},
        {0x3C04, "download close failed: controller status 4"},
        {0x3C00, "download aborted: sequence closed"},
        {0x3D02, "upload open failed: controller status 2"},
        {0x0512, "header block read failed: controller status 18"},
        {0x0123, "transport failure 0x0123"},
        {0xFFFF, "transport failure 0xFFFF"},
    };
    for (const auto& row : rows) EXPECT_EQ(textOf(row.code), row.text) << row.code;
}

TEST(StatusText, NeverWritesBeyondSizeAndReturnsTheWholeLength) {
    const std::string whole = "download segment failed: controller status 9";
    char buffer[8];
    std::memset(buffer, '#', sizeof buffer);
    // Size 5 leaves room for four characters and the terminator, so buffer[5] is the first byte
    // that must stay untouched.
    EXPECT_EQ(ZelStatusText(0x3B09, buffer, 5), whole.size());
    EXPECT_STREQ(buffer, "down");
    EXPECT_EQ(buffer[5], '#');

    std::memset(buffer, '#', sizeof buffer);
    // With size 0 not even a terminator may be written, which is why a null buffer is acceptable
    // below.
    EXPECT_EQ(ZelStatusText(0x3B09, buffer, 0), whole.size());
    EXPECT_EQ(buffer[0], '#');

    EXPECT_EQ(ZelStatusText(0x3B09, nullptr, 0), whole.size());
    EXPECT_EQ(ZelStatusText(0x3B09, buffer, 1), whole.size());
    EXPECT_EQ(buffer[0], '\0');
}
