/*
 * Drives several links of one LinkControllers as a host would and checks that they keep apart
 * their folder, PLC state, identity and the count that a fault plan goes by. A helper carries out
 * whole exchanges, and the test strings them together under a plan that fails link 2's third. The
 * order and number of the calls on link 2 therefore matter: one more exchange there before the end
 * would move the planned failure.
 */
#include "links.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "support.hpp"

namespace zelsim::test {
namespace {

// One exchange on link: the request out, the reply back after the busy answers.
Bytes exchange(LinkControllers& links, uint32_t link, const Bytes& request, uint16_t* sent = nullptr) {
    // Only the low byte of the length word is filled, so a request may hold at most 255 bytes.
    uint8_t record[4 + 256] = {};
    record[2] = static_cast<uint8_t>(request.size());
    std::memcpy(record + 4, request.data(), request.size());
    const uint16_t result = links.send(link, record, 128);
    if (sent != nullptr) *sent = result;
    // A failed send has no reply to fetch, so the exchange ends here with empty bytes; the caller
    // tells the reason by sent.
    if (result != kSent) return {};
    // The same record takes the reply. The capacity counts the length word too, so 130 leaves 128
    // bytes for the message.
    record[0] = 130;
    while (links.receive(link, record) == kBusy) {
    }
    return Bytes(record + 4, record + 4 + (record[2] | record[3] << 8));
}

TEST(LinkControllersTest, EachLinkHasItsFolderStateAndIdentityAndThePlanCountsPerLink) {
    const std::filesystem::path folder = freshFolder();
    std::string problem;
    auto plan = FaultPlan::parse("link 2 exchange 3 send-error 0x8010", "test", problem);
    ASSERT_TRUE(plan) << problem;
    Settings settings;
    settings.folder = folder;
    LinkControllers links(settings, true, *plan);

    const struct {
        uint32_t link;
        const char* name;
    } names[] = {{1, "SIM LINK 1"}, {2, "SIM LINK 2"}, {999999, "SIM LINK 999999"}, {4294967295u, "LINK 4294967295"}};
    for (const auto& n : names) {
        const Bytes reply = exchange(links, n.link, hex("0F 06 00"));
        // 2 bytes of reply head, 20 for the zero-ended name and 2 for the link number's low word:
        // 999999 is 0xF423F and gives 0x423F. "SIM LINK 4294967295" would take 19 characters, so
        // that name is shortened to 15.
        ASSERT_EQ(reply.size(), 24u) << n.link;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply.data() + 2)), n.name);
        EXPECT_EQ(Bytes(reply.begin() + 22, reply.end()), le16(n.link & 0xFFFF));
    }

    // A program downloaded on link 1 lands in link-1 alone; a stopped PLC stays with its link.
    EXPECT_EQ(exchange(links, 1, hex("3A 00") + le32(0x12000007) + le32(0)), hex("3A 00"));
    EXPECT_EQ(exchange(links, 1, hex("3B 00") + le16(1) + le16(2) + text("G1")), hex("3B 00") + le16(1));
    EXPECT_EQ(exchange(links, 1, hex("3C 00")), hex("3C 00"));
    EXPECT_EQ(exchange(links, 1, hex("F5 00 4C 00")), hex("F5 00 00"));
    // 0x12000007 carries the kind of file, 12, in its top byte and the program number below it,
    // hence the file name 7.
    EXPECT_TRUE(std::filesystem::is_regular_file(folder / "link-1" / "7"));
    EXPECT_FALSE(std::filesystem::exists(folder / "link-2" / "7"));
    EXPECT_FALSE(links.controller(1).plcRunning());
    EXPECT_TRUE(links.controller(2).plcRunning());
    // Link 2's second exchange, after the identity above. It finds no program 7 and gets a
    // refusal, not link 1's file.
    EXPECT_EQ(exchange(links, 2, hex("3D 00") + le32(0x12000007) + le32(0)), hex("3D 20"));

    // Link 2's third exchange failed on the send, whatever link 1 did before it.
    uint16_t sent = 0;
    exchange(links, 2, hex("0F 06 00"), &sent);
    EXPECT_EQ(sent, 0x8010);
    exchange(links, 2, hex("0F 06 00"), &sent);
    EXPECT_EQ(sent, kSent);
}

}  // namespace
}  // namespace zelsim::test
