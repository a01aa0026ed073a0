/*
 * The tests fix the exact text and bytes of the Base64, hex, XML, whitespace and XOR conversions.
 * Codecs with both directions are checked against literal vectors and by round trips, since a
 * round trip alone would miss an error that encoder and decoder share. Malformed input is expected
 * to decode to defined bytes: foreign characters count as zero and an incomplete final group is
 * dropped. Inputs with embedded zeros are built with an explicit length, as a plain literal would
 * end at the first zero.
 */
#include "core/text_codecs.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

TEST(Base64, PublishedVectors) {
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [bytes, text] : vectors) {
        EXPECT_EQ(kst::base64_encode(bytes), text);
        EXPECT_EQ(kst::base64_decode(text), bytes);
    }
}

TEST(Base64, EveryByteValueRoundTrips) {
    std::string bytes;
    for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
    // The step of 37 leaves remainder 1 when divided by 3, so successive lengths go through the
    // three padding cases. Parts are cut from the end, which puts bytes above 0x7F in each
    // non-empty one.
    for (std::size_t length = 0; length <= bytes.size(); length += 37) {
        const std::string part = bytes.substr(bytes.size() - length);
        EXPECT_EQ(kst::base64_decode(kst::base64_encode(part)), part);
    }
    // The 24 bits split into 63, 63, 59 and 61, which reaches the last alphabet character and the
    // digits.
    EXPECT_EQ(kst::base64_encode("\xFF\xFE\xFD"), "//79");
}

TEST(Base64, PaddingLimitsTheBytesOfAnyGroup) {
    EXPECT_EQ(kst::base64_decode("TQ=="), "M");
    EXPECT_EQ(kst::base64_decode("TQ=A"), "M");  // "=" third: one byte, whatever follows
    EXPECT_EQ(kst::base64_decode("TWE="), "Ma");
    // Padding ends its own group and not the text: the first group gives one byte, then decoding
    // goes on with "TWFu".
    EXPECT_EQ(kst::base64_decode("TQ==TWFu"), std::string("M") + "Man");
    // "=" first or second counts as 0 and all three bytes are written.
    EXPECT_EQ(kst::base64_decode("=AAA"), std::string(3, '\0'));
}

TEST(Base64, ForeignCharactersCountAsZero) {
    EXPECT_EQ(kst::base64_decode("T!!!"), kst::base64_decode("TAAA"));
    EXPECT_EQ(kst::base64_decode("\x80\xFF\xC3\x84"), std::string(3, '\0'));
}

TEST(Base64, AFinalPartialGroupIsIgnoredWithoutReadingPastTheText) {
    // The three texts carry one, two and three characters beyond the whole group "Zm9v", so the
    // result is the same for each.
    for (const char* text : {"Zm9vY", "Zm9vYm", "Zm9vYmF"}) {
        // An exact-size copy, so that a read past the end shows under the address sanitizer.
        const std::size_t length = std::char_traits<char>::length(text);
        auto block = std::make_unique<char[]>(length);
        std::copy(text, text + length, block.get());
        EXPECT_EQ(kst::base64_decode(std::string(block.get(), length)), "foo") << text;
    }
    EXPECT_EQ(kst::base64_decode("Zm9"), "");
}

TEST(HexEncode, LowerCaseDigitsHighNibbleFirst) {
    EXPECT_EQ(kst::hex_encode(""), "");
    EXPECT_EQ(kst::hex_encode(std::string("\0\x0F\xA5\xFF", 4)), "000fa5ff");
}

TEST(XmlEscape, TheFiveCharacters) {
    EXPECT_EQ(kst::xml_escape("a<b"), "a&lt;b");
    EXPECT_EQ(kst::xml_escape("<>&'\""), "&lt;&gt;&amp;&apos;&quot;");
    // An entity already in the text is not recognised, so its ampersand is escaped again; escaping
    // twice therefore changes the text.
    EXPECT_EQ(kst::xml_escape("&amp; stays text\n\xC3\x84"), "&amp;amp; stays text\n\xC3\x84");
}

TEST(XmlAttributeEscape, MarkupAndControlCharacters) {
    EXPECT_EQ(kst::xml_attribute_escape("<>&'\""), "&lt;&gt;&amp;&apos;&quot;");
    // Raw, a parser would read these as spaces.
    EXPECT_EQ(kst::xml_attribute_escape("a\tb\nc\rd"), "a&#9;b&#10;c&#13;d");
    // XML holds no other control character, not even as a reference.
    EXPECT_EQ(kst::xml_attribute_escape(std::string("\x01\x1F\0z", 4)), "???z");
    // 0x7F and the bytes above it pass unchanged, unlike the control characters below 0x20.
    EXPECT_EQ(kst::xml_attribute_escape("\x7F\xC3\x84 stays"), "\x7F\xC3\x84 stays");
}

TEST(WhitespaceCodec, LowestBitsFirst) {
    // Each character holds two bits: tab 0, newline 1, carriage return 2, space 3. 0x1B is 00 01
    // 10 11 in binary, so reading from the low end gives 3, 2, 1, 0.
    EXPECT_EQ(kst::whitespace_encode("\x1B"), " \r\n\t");
    EXPECT_EQ(kst::whitespace_decode(" \r\n\t"), "\x1B");
    EXPECT_EQ(kst::whitespace_encode(std::string("\0\xFF", 2)), "\t\t\t\t    ");
}

TEST(WhitespaceCodec, EveryByteValueRoundTrips) {
    std::string bytes;
    for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
    const std::string text = kst::whitespace_encode(bytes);
    // Four characters per byte make 256 * 4 = 1024.
    EXPECT_EQ(text.size(), 1024u);
    EXPECT_EQ(text.find_first_not_of("\t\n\r "), std::string::npos);
    EXPECT_EQ(kst::whitespace_decode(text), bytes);
}

TEST(WhitespaceCodec, ForeignCharactersAndAPartialGroup) {
    // The two foreign characters count as 0, the space as 3 in bits 4 and 5, and the tab as 0,
    // which gives 0x30.
    EXPECT_EQ(kst::whitespace_decode("x\xFF \t"), std::string("\x30", 1));
    // Two extra spaces are half a group and must add no third byte.
    const std::string text = kst::whitespace_encode("ab") + "  ";
    auto block = std::make_unique<char[]>(text.size());
    std::copy(text.begin(), text.end(), block.get());
    EXPECT_EQ(kst::whitespace_decode(std::string(block.get(), text.size())), "ab");
}

TEST(XorWithKey, RepeatsTheKeyAndIsItsOwnInverse) {
    const std::string bytes("\x00\x01\x02\x03\x04", 5);
    const std::string mixed = kst::xor_with_key(bytes, "\x10\x20");
    // The two key bytes alternate over five input bytes, so the last one meets the first key byte
    // again: 0x04 ^ 0x10 = 0x14.
    EXPECT_EQ(mixed, std::string("\x10\x21\x12\x23\x14", 5));
    EXPECT_EQ(kst::xor_with_key(mixed, "\x10\x20"), bytes);
    EXPECT_EQ(kst::xor_with_key("", "key"), "");
}

TEST(XorWithKey, EmptyKeyChangesNothing) { EXPECT_EQ(kst::xor_with_key("abc", ""), "abc"); }

}  // namespace
