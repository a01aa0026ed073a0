/*
 * Tests XMLReader one layer below the document parser, on raw bytes with a chosen encoding. The
 * path runs from detect_encoding over the first bytes, through read_char, which decodes and folds
 * line ends, to next_char, which also removes comments, and parse_prolog, which skips declarations
 * and may change the encoding. The end of the data is signalled by std::range_error and not by a
 * special character, so the helpers here either catch it or read an exact number of characters.
 * The reader's public line and encoding fields are checked after reading.
 */
#include "xml/xml_reader.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/errors.h"
#include "tests/support/error_text.h"

namespace kst {
namespace {

using kst::testing::error_of;

// Takes ints so that values above 0x7F need no casts in the tables, and builds a std::string so
// that zero bytes count as data.
std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out.push_back(char(uint8_t(v)));
    return out;
}

uint32_t detect(const std::string& data, const std::string& name = "doc.xml") {
    return XMLReader::detect_encoding(name, reinterpret_cast<const uint8_t*>(data.data()), data.size());
}

// Reads every character up to the end of the document.
std::vector<int32_t> read_all(XMLReader& reader, bool with_comments_removed = false) {
    std::vector<int32_t> out;
    try {
        // The loop has no other exit than the range error. A zero is collected like any character,
        // and errors of other types pass through to the test.
        for (;;) out.push_back(with_comments_removed ? reader.next_char() : reader.read_char());
    } catch (const std::range_error&) {
    }
    return out;
}

TEST(XMLReaderEncoding, DetectionTable) {
    struct Case {
        std::string data;
        uint32_t expected;
    };
    // The first rows are byte-order marks, the later ones place the zeros around a "<". FF FE
    // alone means UTF-16LE, but FF FE 00 00 means UCS-4LE, so the longer mark must win. EF BB
    // without BF is no mark and falls back to single bytes.
    const Case cases[] = {
        {bytes({0xEF, 0xBB, 0xBF, 0x3C}), XML_ENCODING_UTF8},
        {bytes({0xEF, 0xBB, 0x00, 0x3C}), XML_ENCODING_BYTES},
        {bytes({0xFF, 0xFE, 0x00, 0x00}), XML_ENCODING_UCS4LE},
        {bytes({0xFF, 0xFE, 0x3C, 0x00}), XML_ENCODING_UTF16LE},
        {bytes({0xFE, 0xFF, 0x00, 0x3C}), XML_ENCODING_UTF16BE},
        {bytes({0x00, 0x00, 0xFE, 0xFF}), XML_ENCODING_UCS4BE},
        {bytes({0x3C, 0x00, 0x3F, 0x00}), XML_ENCODING_UTF16LE},
        {bytes({0x00, 0x3C, 0x00, 0x3F}), XML_ENCODING_UTF16BE},
        {bytes({0x3C, 0x00, 0x00, 0x00}), XML_ENCODING_UCS4LE},
        {bytes({0x00, 0x00, 0x00, 0x3C}), XML_ENCODING_UCS4BE},
        {bytes({0x3C, 0x3F, 0x78, 0x6D}), XML_ENCODING_BYTES},
    };
    for (const Case& c : cases) {
        // PrintToString escapes the zero and high bytes, which keeps the failing row readable.
        SCOPED_TRACE(::testing::PrintToString(c.data));
        EXPECT_EQ(detect(c.data), c.expected);
    }
}

TEST(XMLReaderEncoding, DetectionErrors) {
    // Detection needs four bytes, so a text of three counts as empty.
    EXPECT_EQ(error_of([] { detect("<a>"); }), "Archive doc.xml empty");
    EXPECT_EQ(error_of([] { detect(bytes({0, 0, 0, 0})); }), "Error in archive doc.xml");
    EXPECT_EQ(error_of([] {
                  detect(bytes({0x4C, 0x6F, 0xA7, 0x94}));
              }),
              "Error in archive doc.xml EBCDIC not supported");
}

TEST(XMLReaderDecoding, EachEncodingReadsTheSameText) {
    // The text "a", U+00E9, U+20AC, U+1F600 in every encoding.
    const std::vector<int32_t> expected = {'a', 0xE9, 0x20AC, 0x1F600};
    struct Case {
        uint32_t encoding;
        std::string data;
    };
    const Case cases[] = {
        {XML_ENCODING_UTF8, bytes({'a', 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80})},
        {XML_ENCODING_UTF16LE, bytes({'a', 0, 0xE9, 0, 0xAC, 0x20, 0x3D, 0xD8, 0x00, 0xDE})},
        {XML_ENCODING_UTF16BE, bytes({0, 'a', 0, 0xE9, 0x20, 0xAC, 0xD8, 0x3D, 0xDE, 0x00})},
        {XML_ENCODING_UCS4LE, bytes({'a', 0, 0, 0, 0xE9, 0, 0, 0, 0xAC, 0x20, 0, 0, 0x00, 0xF6, 0x01, 0})},
        {XML_ENCODING_UCS4BE, bytes({0, 0, 0, 'a', 0, 0, 0, 0xE9, 0, 0, 0x20, 0xAC, 0, 0x01, 0xF6, 0x00})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.encoding);
        XMLReader reader("doc", c.data, c.encoding);
        EXPECT_EQ(read_all(reader), expected);
    }
    // Single-byte mode can't express the last two characters, so it gets its own shorter text;
    // each byte is its own code point.
    XMLReader latin("doc", bytes({'a', 0xE9}), XML_ENCODING_BYTES);
    EXPECT_EQ(read_all(latin), (std::vector<int32_t>{'a', 0xE9}));
}

TEST(XMLReaderDecoding, InvalidLeadByteAndZeroReadAsEnd) {
    // Neither 0x80 nor 0xF8 can start a UTF-8 sequence. Each uses up one byte and reads as 0, so
    // the 'a' between them survives and the real zero gives the last entry.
    XMLReader reader("doc", bytes({0x80, 'a', 0xF8, 0}), XML_ENCODING_UTF8);
    EXPECT_EQ(read_all(reader), (std::vector<int32_t>{0, 'a', 0, 0}));
}

TEST(XMLReaderDecoding, LineEndsFoldAndCount) {
    // CR LF, a lone CR and a lone LF each read as one 10 and add one line, taking the count from 1
    // to 4.
    XMLReader utf8("doc", "a\r\nb\rc\nd", XML_ENCODING_UTF8);
    EXPECT_EQ(read_all(utf8), (std::vector<int32_t>{'a', 10, 'b', 10, 'c', 10, 'd'}));
    EXPECT_EQ(utf8.line, 4u);

    XMLReader wide("doc", bytes({'a', 0, 13, 0, 10, 0, 'b', 0, 13, 0, 'c', 0}), XML_ENCODING_UTF16LE);
    EXPECT_EQ(read_all(wide), (std::vector<int32_t>{'a', 10, 'b', 10, 'c'}));
    EXPECT_EQ(wide.line, 3u);

    // Four-byte code points are neither folded nor counted.
    XMLReader ucs4("doc", bytes({13, 0, 0, 0, 10, 0, 0, 0}), XML_ENCODING_UCS4LE);
    EXPECT_EQ(read_all(ucs4), (std::vector<int32_t>{13, 10}));
    EXPECT_EQ(ucs4.line, 1u);

    // Only a one-byte character ends a line: two-byte encodings of CR and LF are data, and the CR's
    // look-ahead does not swallow the byte after it.
    XMLReader overlong("doc", bytes({'a', 0xC0, 0x8D, 0x0A, 'b', 0xC0, 0x8A, 'c'}), XML_ENCODING_UTF8);
    EXPECT_EQ(read_all(overlong), (std::vector<int32_t>{'a', 13, 10, 'b', 10, 'c'}));
    EXPECT_EQ(overlong.line, 2u);
}

TEST(XMLReaderDecoding, ReadingPastTheEndIsTheArchiveRangeError) {
    // 0xC3 announces a second byte that is not there, so the end is hit in the middle of a
    // character.
    XMLReader reader("doc.xml", bytes({0xC3}), XML_ENCODING_UTF8);
    EXPECT_EQ(error_of([&] { reader.read_char(); }),
              "Archive::checked_read() Attempt to read past end of archive 'doc.xml'");
    // The 'b' lacks its high byte: the first character reads normally and the second one fails.
    XMLReader odd("doc.xml", bytes({'a', 0, 'b'}), XML_ENCODING_UTF16LE);
    EXPECT_EQ(odd.read_char(), 'a');
    EXPECT_THROW(odd.read_char(), std::range_error);
}

TEST(XMLReaderDecoding, PushBackServesFirstAndKeepsBytes) {
    XMLReader reader("doc", "z", XML_ENCODING_UTF8);
    reader.push_back_text(std::string("x\xC3\xA9", 3));
    // The character ungot last comes out first, then the pushed text in its own order, and only
    // then the archive's 'z'.
    reader.unget('w');
    EXPECT_EQ(reader.read_char(), 'w');
    EXPECT_EQ(reader.read_char(), 'x');
    // Pushed-back text is handed out byte by byte without decoding: 0xC3 - 256 = -61. The sign
    // tells such raw bytes from code points.
    EXPECT_EQ(reader.read_char(), -61);  // 0xC3 as a signed byte
    EXPECT_EQ(reader.read_char(), -87);  // 0xA9
    EXPECT_EQ(reader.read_char(), 'z');
    std::string text;
    // Negative values are appended as the raw byte they stand for, positive ones are encoded as
    // UTF-8. Both ways must combine in one string.
    xml_append_char(text, -61);
    xml_append_char(text, -87);
    xml_append_char(text, 0x20AC);
    EXPECT_EQ(text, "\xC3\xA9\xE2\x82\xAC");
}

// Runs the whole text through next_char and encodes the result again, so a comparison shows
// exactly which characters were removed.
std::string next_text(const std::string& data) {
    XMLReader reader("doc", data, XML_ENCODING_UTF8);
    std::string out;
    for (int32_t c : read_all(reader, true)) xml_append_char(out, c);
    return out;
}

TEST(XMLReaderComments, AreRemovedWhereverTheyStand) {
    EXPECT_EQ(next_text("a<!-- x -- y -->b"), "ab");
    EXPECT_EQ(next_text("a<!---->b"), "ab");
    EXPECT_EQ(next_text("a<!-- one --><!-- two -->b"), "ab");
    // With three hyphens before ">", the first must not use up the match: the last two still close
    // the comment.
    EXPECT_EQ(next_text("a<!-- x --->b"), "ab");
    // Near misses read back unchanged, character by character.
    EXPECT_EQ(next_text("<!-x<!y<a"), "<!-x<!y<a");
}

TEST(XMLReaderComments, UnclosedComment) {
    XMLReader zero("doc.xml", std::string("<!-- a\n\0", 8), XML_ENCODING_UTF8);
    EXPECT_EQ(error_of([&] { zero.next_char(); }), "doc.xml (2): XML parser: expected -->");
    XMLReader end("doc.xml", "<!-- a --", XML_ENCODING_UTF8);
    EXPECT_THROW(end.next_char(), std::range_error);
}

TEST(XMLReaderError, MessageForm) {
    XMLReader reader("some/file.xml", "", XML_ENCODING_UTF8);
    // The message takes its number from this field at the time of the throw.
    reader.line = 12;
    EXPECT_EQ(error_of([&] { reader.throw_error("Expected <"); }), "some/file.xml (12): Expected <");
    EXPECT_THROW(reader.throw_error(std::string("x")), ErrorWithCStack);
}

// Runs the prolog and returns the next characters after it.
std::string after_prolog(XMLReader& reader, size_t count = 3) {
    // The root's "<" is still unread afterwards, as the next characters show.
    reader.parse_prolog();
    std::string out;
    // Reads exactly count characters, since asking for more than the data holds would throw.
    for (size_t i = 0; i < count; ++i) xml_append_char(out, reader.next_char());
    return out;
}

TEST(XMLReaderProlog, DeclarationsAndDocumentTypes) {
    struct Case {
        const char* data;
        const char* next;
    };
    // The declaration's name ignores case, its values may be unquoted and stray question marks are
    // passed over. A "<?" that starts another name is given back whole, so "<?p" is what comes
    // next.
    const Case cases[] = {
        {"<a/>", "<a/"},
        {"  \n<a/>", "<a/"},
        {"<?xml version=\"1.0\"?>\n<a/>", "<a/"},
        {"<?XmL version='1.0' standalone=yes ?><a/>", "<a/"},
        {"<?xml version=\"1.0\" ?? ?>\n<!DOCTYPE a SYSTEM \"a.dtd\">\n<a/>", "<a/"},
        {"<!-- lead --><?xml version=\"1.0\"?><!-- c --><a/>", "<a/"},
        {"<?pi x?><a/>", "<?p"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data);
        XMLReader reader("doc", c.data, XML_ENCODING_BYTES);
        EXPECT_EQ(after_prolog(reader), c.next);
    }
}

TEST(XMLReaderProlog, EncodingDeclaration) {
    // The reader starts in single-byte mode, as detection chooses without a mark, and the
    // declaration switches it before the content is read.
    XMLReader to_utf8("doc", "<?xml encoding=\"UTF-8\"?><a>\xC3\xA9", XML_ENCODING_BYTES);
    to_utf8.parse_prolog();
    EXPECT_EQ(to_utf8.encoding, XML_ENCODING_UTF8);

    // This name keeps single-byte mode; "latin-1" below is not accepted as a spelling for it.
    XMLReader latin("doc", "<?xml encoding=\"iso-8859-1\"?><a>", XML_ENCODING_BYTES);
    latin.parse_prolog();
    EXPECT_EQ(latin.encoding, XML_ENCODING_BYTES);

    XMLReader bad("doc", "<?xml encoding=\"latin-1\"?><a>", XML_ENCODING_BYTES);
    EXPECT_EQ(error_of([&] { bad.parse_prolog(); }), "doc (1): Encoding latin-1 not valid");

    // After a byte-order mark the declared encoding is not looked at.
    XMLReader bom("doc", "\xEF\xBB\xBF<?xml encoding=\"latin-1\"?><a>", XML_ENCODING_UTF8);
    // The mark itself is skipped too, since "<a" directly follows the prolog.
    EXPECT_EQ(after_prolog(bom, 2), "<a");
}

TEST(XMLReaderProlog, Errors) {
    struct Case {
        std::string data;
        const char* message;
    };
    const Case cases[] = {
        {"<?xml version=\"1.0\"><a/>", "doc (1): Expected > or identifier"},
        {"<?xml version=\"1.0", "doc (1):  Unmatched \""},
        {std::string("<?xml v='1\0", 11), "doc (1):  Unmatched '"},
        {std::string("<?xml v='1'?\0", 13), "doc (1): Unexpected end of file"},
        {"\n\nhello", "doc (3): Expected <"},
        {std::string("  \0", 3), "doc (1): Unexpected end of file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        XMLReader reader("doc", c.data, XML_ENCODING_BYTES);
        std::string text = error_of([&] { reader.parse_prolog(); });
        // This row has no zero byte, so reading its open value runs off the data. Its message only
        // selects the branch here and is not compared.
        if (std::string(c.message).find("Unmatched \"") != std::string::npos) {
            // The unquoted end of the archive comes first as the range error.
            EXPECT_NE(text.find("Attempt to read past end"), std::string::npos);
        } else {
            EXPECT_EQ(text, c.message);
        }
    }
}

}  // namespace
}  // namespace kst
