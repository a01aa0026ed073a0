/*
 * Compares digests with known values and checks how the hash object behaves when fed in pieces or
 * asked more than once. The object carries running state: updates add to it, and taking a digest
 * changes it as well, so each digest below comes from a fresh object unless the repeat is what is
 * being tested.
 */
#include "core/md5.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(MD5, Rfc1321TestSuite) {
    const std::pair<std::string, std::string> vectors[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& [message, digest] : vectors) {
        kst::MD5 md5(message);
        EXPECT_EQ(md5.hex_digest(), digest) << message;
    }
}

// Padding adds one marker byte and an 8-byte length, so 55 + 1 + 8 = 64 just fits a block and one
// byte more does not.
TEST(MD5, PaddingAtTheBlockBoundaries) {
    // 55 bytes pad into one block, 56 need a second, 64 fill one exactly.
    EXPECT_EQ(kst::MD5(std::string(55, 'a')).hex_digest(), "ef1772b6dff9a122358552954ad0df65");
    EXPECT_EQ(kst::MD5(std::string(56, 'a')).hex_digest(), "3b0c8ac703f828b04c6c197006d17218");
    EXPECT_EQ(kst::MD5(std::string(64, 'a')).hex_digest(), "014842d480b571495a4a0363793f7367");
}

TEST(MD5, UpdatesInPiecesGiveTheWholeMessagesDigest) {
    const std::string message(1000, 'x');
    kst::MD5 whole(message);
    kst::MD5 pieces;
    std::size_t at = 0;
    // The step stays between 1 and 97, so the loop always advances. It starts 1, 4, 13, 40, 24:
    // the first four reach byte 58 and the fifth crosses the 64-byte block boundary, which
    // exercises partly filled blocks.
    for (std::size_t step = 1; at < message.size(); step = step * 3 % 97 + 1) {
        // Cuts the last piece to what is left, so the read stays inside the message.
        const std::size_t length = std::min(step, message.size() - at);
        pieces.update(reinterpret_cast<const uint8_t*>(message.data() + at), static_cast<uint32_t>(length));
        at += length;
    }
    EXPECT_EQ(pieces.hex_digest(), whole.hex_digest());
}

TEST(MD5, RawDigestIsTheSixteenBytes) {
    kst::MD5 md5("abc");
    const std::string raw = md5.raw_digest();
    // An assertion, because the indexing below needs all 16 bytes. The two bytes checked are the
    // first and last pairs of the hex form, 90 and 72.
    ASSERT_EQ(raw.size(), 16u);
    EXPECT_EQ(static_cast<uint8_t>(raw[0]), 0x90);
    EXPECT_EQ(static_cast<uint8_t>(raw[15]), 0x72);
}

// Finishing feeds the padding into the running state and does not restore it. A caller who needs
// the digest twice has to keep the first result.
TEST(MD5, ASecondDigestAlsoDigestsTheFirstPadding) {
    kst::MD5 empty;
    EXPECT_EQ(empty.hex_digest(), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(empty.hex_digest(), "d100adc7d963ac0b837f7ac29dc701d7");
    kst::MD5 abc("abc");
    EXPECT_EQ(abc.hex_digest(), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(abc.hex_digest(), "2ef3c917c1c6afe91d4cc66d8733c403");
}

}  // namespace
