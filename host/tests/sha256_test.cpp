// The digest against the known vectors of FIPS 180-4 and a message fed in
// pieces that cross the block boundary.
#include "../sha256.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zel2host {
namespace {

// The length comes from size(), so the empty message gives an empty span and no terminator is
// hashed.
std::string hexOf(const std::string& text) {
    return sha256Hex(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

TEST(Sha256, KnownVectors) {
    struct Case {
        std::string message;
        const char* digest;
    };
    // The lengths exercise the padding. 56 bytes leave no room in the first 64-byte block for the
    // marker byte and the 8-byte length, so a second block is needed. 1,000,000 bytes are exactly
    // 15,625 blocks, so the padding fills a block of its own.
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqr"
         "stu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) EXPECT_EQ(hexOf(c.message), c.digest) << c.message.size() << " bytes";
}

TEST(Sha256, PiecesGiveTheDigestOfTheWhole) {
    std::vector<uint8_t> message(300);
    // As 7 is odd, the byte values repeat only after 256 positions, so the blocks differ and a
    // skipped or swapped one changes the digest.
    for (std::size_t i = 0; i < message.size(); ++i) message[i] = static_cast<uint8_t>(i * 7 + 3);
    const std::string whole = sha256Hex(message);
    // 63, 64 and 65 end the first piece just before, on and just after a block boundary; 129
    // leaves one byte over after two blocks.
    for (const std::size_t cut : {1u, 55u, 56u, 63u, 64u, 65u, 129u}) {
        Sha256 hash;
        hash.update(std::span<const uint8_t>(message).first(cut));
        hash.update(std::span<const uint8_t>(message).subspan(cut));
        std::string text;
        for (const uint8_t byte : hash.finish()) {
            static constexpr char kDigits[] = "0123456789abcdef";
            text += kDigits[byte >> 4];
            text += kDigits[byte & 15];
        }
        EXPECT_EQ(text, whole) << "cut at " << cut;
    }
}

}  // namespace
}  // namespace zel2host
