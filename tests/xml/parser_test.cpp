/*
 * Parses literal XML texts with XMLDocument::parse_text and checks the resulting tree, or passes
 * them to parse_error_of and compares the exact message. A text that parses gives "no error"
 * there, so accepted and rejected forms can share one table. Failure takes two forms: syntax
 * errors throw while the rethrow switch is on, but an unknown entity only makes parse_text return
 * false and leaves the tree filled. The later tests lower or probe the limits and parse twice into
 * one document to check that nothing is carried over.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "xml/xml_document.h"
#include "xml_test_support.h"

namespace kst {
namespace {

using test::parse_error_of;

// Returns a reference into the node's own tree, so the document must outlive it.
const XMLNode& only_child(const XMLNode& node) {
    EXPECT_EQ(node.num_children(), 1);
    return *node.child(0);
}

TEST(XMLParser, ElementsAttributesAndText) {
    XMLDocument document;
    ASSERT_TRUE(
        document.parse_text("<?xml version=\"1.0\"?>\n"
                            "<root a=\"1\" b='two'>\n"
                            "  <child x:y=\"z\"/>\n"
                            "  text here \n"
                            "  <other>inner</other>\n"
                            "</root>\n"));
    EXPECT_EQ(document.name(), "root");
    EXPECT_EQ(document.type(), XMLNode::ELEMENT);
    EXPECT_EQ(document.line(), 2u);
    EXPECT_EQ(document.parameter("a"), "1");
    EXPECT_EQ(document.parameter("b"), "two");
    // Runs of pure white space make no node: the breaks before child and after other vanish,
    // leaving child, the text and other.
    ASSERT_EQ(document.num_children(), 3);
    EXPECT_EQ(document.child(0)->name(), "child");
    EXPECT_EQ(document.child(0)->parameter("x:y"), "z");
    EXPECT_EQ(document.child(0)->line(), 3u);
    EXPECT_EQ(document.child(1)->name(), "#text");
    // A run with any other character keeps all its white space, on both sides.
    EXPECT_EQ(document.child(1)->text(), "\n  text here \n  ");
    EXPECT_EQ(document.child(1)->line(), 3u);
    EXPECT_EQ(document.child(2)->get_text(), "inner");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(document.child(i)->file_name(), "#internal_file");
    EXPECT_EQ(document.file_name(), "#internal_file");
}

TEST(XMLParser, AttributeForms) {
    XMLDocument document;
    ASSERT_TRUE(document.parse_text("<r a=\"&lt;&amp;\" b='&lt;' c=bare d e=1 f=\"x\" a=\"again\"/>"));
    const auto& parameters = document.parameters();
    // Seven attributes are written, but the second a overwrites the value in the first one's slot,
    // so six entries remain and f is at index 5.
    ASSERT_EQ(parameters.size(), 6u);
    EXPECT_EQ(parameters[0].first.str(), "a");
    EXPECT_EQ(parameters[0].second, "again");  // first position, last value
    // Entities inside single quotes are kept as written, not decoded.
    EXPECT_EQ(document.parameter("b"), "&lt;");
    EXPECT_EQ(document.parameter("c"), "bare");
    // A name without a value is stored with an empty string, so has_parameter is what shows that
    // it is present.
    EXPECT_TRUE(document.has_parameter("d"));
    EXPECT_EQ(document.parameter("d"), "");
    EXPECT_EQ(document.parameter("e"), "1");
    EXPECT_EQ(parameters[5].first.str(), "f");

    // An unquoted value ends at "/" and ">".
    XMLDocument empty;
    ASSERT_TRUE(empty.parse_text("<r e=1/>"));
    EXPECT_EQ(empty.parameter("e"), "1");
    // The value 1 ends at the slash, after which only ">" may follow; the f is therefore an error.
    EXPECT_EQ(parse_error_of("<r e=1/f=2/>"), "#internal_file (1): Expected >");
}

TEST(XMLParser, AttributesNeedNoSpaceBetweenThem) {
    XMLDocument document;
    ASSERT_TRUE(document.parse_text("<r a=\"1\"b='2'/>"));
    EXPECT_EQ(document.parameter("a"), "1");
    EXPECT_EQ(document.parameter("b"), "2");
}

TEST(XMLParser, TextRunsCdataAndComments) {
    XMLDocument document;
    // The pieces around the CDATA section and the comments join into one text node. Inside CDATA
    // the tag and the entity stay literal, yet a comment is removed there too.
    ASSERT_TRUE(document.parse_text("<r>a<![CDATA[<b>&lt;<!-- gone -->]]>c<!-- x --> d</r>"));
    const XMLNode& text = only_child(document);
    EXPECT_EQ(text.type(), XMLNode::TEXT);
    EXPECT_EQ(text.text(), "a<b>&lt;c d");

    XMLDocument blank;
    ASSERT_TRUE(blank.parse_text("<r> \t\r\n <a/>\n\n</r>"));
    EXPECT_EQ(blank.num_children(), 1);
}

TEST(XMLParser, EntitiesAndUnknownEntities) {
    XMLDocument document;
    ASSERT_TRUE(document.parse_text("<r>&lt;&gt;&apos;&quot;&amp;</r>"));
    EXPECT_EQ(document.get_text(), "<>'\"&");

    XMLDocument unknown;
    // An unknown entity does not stop the parse: it stays in the text as written, the after
    // element is still read, and only the return value reports the problem.
    EXPECT_FALSE(unknown.parse_text("<r>x&nbsp;y<after/></r>"));
    ASSERT_EQ(unknown.num_children(), 2);  // the whole document was read
    EXPECT_EQ(unknown.child(0)->text(), "x&nbsp;y");

    // There are no character references: they read as unknown entities.
    XMLDocument reference;
    EXPECT_FALSE(reference.parse_text("<r a=\"&#65;\">&#x42;</r>"));
    EXPECT_EQ(reference.parameter("a"), "&#65;");
    EXPECT_EQ(reference.get_text(), "&#x42;");
}

TEST(XMLParser, EncodedDocuments) {
    // The same document in UTF-16 with a byte-order mark, and in Latin-1.
    std::string utf16 = "\xFF\xFE";
    // Each Latin-1 character becomes a low byte and a zero high byte, so 0xE9 turns into the
    // UTF-16LE unit for U+00E9.
    for (char c : std::string("<r>\xE9</r>")) {
        utf16.push_back(c);
        utf16.push_back('\0');
    }
    XMLDocument wide;
    ASSERT_TRUE(wide.parse_text(utf16));
    EXPECT_EQ(wide.get_text(), "\xC3\xA9");

    XMLDocument latin;
    // With no mark and no declaration each byte is one character, so 0xE9 is stored in the tree as
    // the two UTF-8 bytes C3 A9.
    ASSERT_TRUE(latin.parse_text("<r>\xE9</r>"));
    EXPECT_EQ(latin.get_text(), "\xC3\xA9");

    XMLDocument utf8;
    // The declaration matters: without it the two bytes would be read as two separate characters.
    ASSERT_TRUE(utf8.parse_text("<?xml version=\"1.0\" encoding=\"UTF-8\"?><r>\xC3\xA9</r>"));
    EXPECT_EQ(utf8.get_text(), "\xC3\xA9");
}

TEST(XMLParser, ContentAfterTheRootIsNotRead) {
    XMLDocument document;
    // Reading stops at the end of the root, so neither the broken markup nor the unknown entity
    // turns the result false.
    EXPECT_TRUE(document.parse_text("<r/> <<< not xml at all &bogus;"));
    EXPECT_EQ(document.name(), "r");
}

TEST(XMLParser, SyntaxErrors) {
    struct Case {
        // A std::string with an explicit length carries the zero bytes of the last two cases,
        // which a plain literal would cut off.
        std::string text;
        const char* message;
    };
    const Case cases[] = {
        {"<a-b/>", "#internal_file (1): Expected identifier"},
        {"<a.b/>", "#internal_file (1): Expected identifier"},
        {"<r><a-b/></r>", "#internal_file (1): Expected identifier"},
        {"<r><?pi?></r>", "#internal_file (1): Expected identifier"},
        {"<r><!DOCTYPE r></r>", "#internal_file (1): Expected identifier"},
        {"<r>\n<a>\n</b>\n</r>", "#internal_file (3): Identifiers must match"},
        {"<r a=\"1\" / >", "#internal_file (1): Expected >"},
        {"<r></ r>", "#internal_file (1): Expected identifier"},
        {"<r a=\"1\" b>x</r >", "no error"},
        {"<1/>", "#internal_file (1): Expected identifier"},
        {std::string("<r>\0</r>", 8), "#internal_file (1): Unexpected end of file"},
        {std::string("<r a=\"\0\"/>", 11), "#internal_file (1): Unexpected end of file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_error_of(c.text), c.message);
    }
    // An unterminated CDATA section runs into the end of the archive.
    EXPECT_EQ(parse_error_of("<r><![CDATA[x]]</r>"),
              "Archive::checked_read() Attempt to read past end of archive '#internal_file'");
}

TEST(XMLParser, UnclosedRootIsTheArchiveRangeError) {
    XMLDocument document;
    EXPECT_THROW(document.parse_text("<r><a></a>"), std::range_error);
}

TEST(XMLDocumentText, EmptyAndShortTexts) {
    XMLDocument document;
    EXPECT_FALSE(document.parse_text(""));
    // Three bytes are too few for encoding detection, which fails before any tag is parsed. Only
    // the fully empty text returns false without an error.
    EXPECT_EQ(parse_error_of("<a>"), "Archive #internal_file empty");
}

TEST(XMLDocumentText, RethrowOffResetsTheDocument) {
    test::ScopedXMLSettings settings;
    xml_switches().rethrow = false;
    XMLDocument document;
    // The error comes after the a element was read, yet the partial tree is dropped: the document
    // ends with type NONE and no children.
    EXPECT_FALSE(document.parse_text("<r><a>text</a><b></c></r>"));
    EXPECT_EQ(document.type(), XMLNode::NONE);
    EXPECT_EQ(document.num_children(), 0);
    EXPECT_FALSE(document.parse_text("<r>"));
}

TEST(XMLDocumentText, ReparseReplacesTheTree) {
    XMLDocument document;
    ASSERT_TRUE(document.parse_text("<r a=\"1\"><x/><y/></r>"));
    ASSERT_TRUE(document.parse_text("<s><z/></s>"));
    EXPECT_EQ(document.name(), "s");
    EXPECT_TRUE(document.parameters().empty());
    EXPECT_EQ(document.num_children(), 1);
}

TEST(XMLDocumentText, ElementDepthIsLimited) {
    std::string deep;
    // None of the 300 elements is closed, so the depth check must fire before the archive runs
    // out.
    for (int i = 0; i < 300; ++i) deep += "<a>";
    std::string message = parse_error_of(deep);
    EXPECT_NE(message.find("Elements nested too deeply"), std::string::npos) << message;

    std::string fits;
    // A depth of 256 still fits, and the copy and the comparison below must cope with that depth
    // as well.
    for (int i = 0; i < 256; ++i) fits += "<a>";
    for (int i = 0; i < 256; ++i) fits += "</a>";
    XMLDocument document;
    EXPECT_TRUE(document.parse_text(fits));
    XMLNode copy(document);
    EXPECT_TRUE(copy == document);
}

TEST(XMLDocumentText, DocumentSizeIsLimited) {
    test::ScopedXMLSettings settings;
    // The limit covers the whole text, not just its content: 6 + 16 + 7 = 29 bytes are over 16.
    xml_limits().max_document_bytes = 16;
    EXPECT_EQ(parse_error_of("<root>0123456789abcdef</root>"), "#internal_file (1): Document too large");
}

}  // namespace
}  // namespace kst
