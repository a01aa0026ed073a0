/*
 * Pins down what callers may rely on from XML nodes: how attribute text converts, how children are
 * walked, copied and compared, what read-only blocks, and the exact text written out. Most tests
 * parse a short literal and check the tree through the node interface; the read-only and depth
 * tests build their nodes by hand.
 */
#include "xml/xml_node.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "core/errors.h"
#include "utility/archive.h"
#include "utility/data_store.h"
#include "xml/xml_document.h"

namespace kst {
namespace {

using script::idstring;

// EXPECT_TRUE does not stop the test, so a failed parse is reported and the caller still gets a
// non-null document.
std::unique_ptr<XMLDocument> parsed(const std::string& text) {
    auto document = std::make_unique<XMLDocument>();
    EXPECT_TRUE(document->parse_text(text));
    return document;
}

TEST(XMLNodeGetters, ConversionsByType) {
    auto doc = parsed(
        "<r i=\"42abc\" letters=\"abc\" neg=\" -7\" big=\"99999999999\" f=\"2.5x\" v=\"1 2 3\" v2=\"4 5\" "
        "t=\"true\" T=\"TRUE\" one=\"1\" pair=\"1.5 2.5\" single=\"3\" none=\"abc\"/>");
    int i = -1;
    // The result says whether the attribute exists, not whether it converted. Conversion stops at
    // the first character that does not fit, so "42abc" gives 42 and "letters" below returns true
    // with 0.
    EXPECT_TRUE(doc->get_int_parameter(i, "i"));
    EXPECT_EQ(i, 42);
    EXPECT_TRUE(doc->get_int_parameter(i, "letters"));
    EXPECT_EQ(i, 0);
    EXPECT_TRUE(doc->get_int_parameter(i, "neg"));
    EXPECT_EQ(i, -7);
    EXPECT_TRUE(doc->get_int_parameter(i, "big"));
    EXPECT_EQ(i, INT_MAX);  // saturates instead of wrapping
    i = 5;
    EXPECT_FALSE(doc->get_int_parameter(i, "missing"));
    EXPECT_EQ(i, 5);

    float f = 0.0f;
    EXPECT_TRUE(doc->get_float_parameter(f, "f"));
    EXPECT_EQ(f, 2.5f);

    Vector3 v(9.0f, 9.0f, 9.0f);
    EXPECT_TRUE(doc->get_vector3_parameter(v, "v"));
    EXPECT_EQ(v, Vector3(1.0f, 2.0f, 3.0f));
    // Reset so that a component left alone can be told apart: "4 5" fills two and the third stays
    // 9. With no number at all, the whole vector stays as it was.
    v = Vector3(9.0f, 9.0f, 9.0f);
    EXPECT_TRUE(doc->get_vector3_parameter(v, "v2"));
    EXPECT_EQ(v, Vector3(4.0f, 5.0f, 9.0f));
    EXPECT_TRUE(doc->get_vector3_parameter(v, "none"));
    EXPECT_EQ(v, Vector3(4.0f, 5.0f, 9.0f));

    bool b = false;
    EXPECT_TRUE(doc->get_bool_parameter(b, "t"));
    EXPECT_TRUE(b);
    EXPECT_TRUE(doc->get_bool_parameter(b, "T"));
    EXPECT_FALSE(b);
    // Set to true first, so the false afterwards must have been stored by the call. Neither "TRUE"
    // nor "1" counts as true.
    b = true;
    EXPECT_TRUE(doc->get_bool_parameter(b, "one"));
    EXPECT_FALSE(b);

    float pair[2] = {7.0f, 9.0f};
    EXPECT_TRUE(doc->read_float_pair(pair, "pair"));
    EXPECT_EQ(pair[0], 1.5f);
    EXPECT_EQ(pair[1], 2.5f);
    // A lone number fills both halves, so the old 2.5 in the second is overwritten with 3.
    EXPECT_TRUE(doc->read_float_pair(pair, "single"));
    EXPECT_EQ(pair[0], 3.0f);
    EXPECT_EQ(pair[1], 3.0f);
    pair[0] = 7.0f;
    pair[1] = 9.0f;
    EXPECT_TRUE(doc->read_float_pair(pair, "none"));  // nothing converts: the old first value twice
    EXPECT_EQ(pair[0], 7.0f);
    EXPECT_EQ(pair[1], 7.0f);
    Vector2 v2(0.0f, 0.0f);
    EXPECT_TRUE(doc->read_float_pair(v2, "pair"));
    EXPECT_EQ(v2, Vector2(1.5f, 2.5f));

    std::string s = "old";
    EXPECT_FALSE(doc->get_string_parameter(s, "missing"));
    EXPECT_EQ(s, "old");
    EXPECT_TRUE(doc->get_string_parameter(s, "letters"));
    EXPECT_EQ(s, "abc");
    EXPECT_EQ(doc->get_idstring_parameter("letters", idstring("x")), idstring("abc"));
    EXPECT_EQ(doc->get_idstring_parameter("missing", idstring("x")), idstring("x"));
    std::string fallback = "fb";
    // Addresses are compared here: a miss hands back the caller's own fallback pointer, and misses
    // without a fallback share one empty string.
    EXPECT_EQ(doc->find_parameter("missing", &fallback), &fallback);
    EXPECT_EQ(&doc->parameter("missing"), &doc->parameter("other missing"));
    EXPECT_EQ(doc->parameter("missing"), "");
}

TEST(XMLNodeTree, ChildrenTextAndIteration) {
    auto doc = parsed("<r>a<e>b</e>c<xdefine name=\"N\" value=\"1\"/><f/></r>");
    // The five are text a, e, text c, the xdefine and f. get_text also goes down into e, which is
    // where the b comes from.
    ASSERT_EQ(doc->num_children(), 5);
    EXPECT_EQ(doc->get_text(), "abc");
    EXPECT_EQ(doc->child(-1), nullptr);
    EXPECT_EQ(doc->child(5), nullptr);
    EXPECT_EQ(doc->child(0)->name(), "#text");
    EXPECT_EQ(doc->child(3)->name(), "xdefine");
    EXPECT_EQ(doc->child(3)->type(), XMLNode::DEFINE);

    std::string seen;
    for (auto it = doc->begin(XMLNode::ELEMENT); it != doc->end(); ++it) seen += it->name() + ";";
    EXPECT_EQ(seen, "e;f;");
    seen.clear();
    for (auto it = doc->begin(XMLNode::ELEMENT | XMLNode::DEFINE); it != doc->end(); ++it) seen += it->name() + ";";
    EXPECT_EQ(seen, "e;xdefine;f;");

    // Removing a child moves the cursor over the children outside the mask.
    auto it = doc->begin(XMLNode::ELEMENT);
    it = doc->remove_child(it);
    EXPECT_EQ(it->name(), "f");
    // What remains is a, c, the xdefine and f. The b went away with e, so the text is now "ac".
    EXPECT_EQ(doc->num_children(), 4);
    EXPECT_EQ(doc->get_text(), "ac");
}

TEST(XMLNodeTree, CopiesAreDeepAndEqual) {
    auto doc = parsed("<r a=\"1\"><e b=\"2\">t<g/></e><xdefine name=\"M(x)\" value=\"$x\"/></r>");
    XMLNode copy(*doc);
    EXPECT_TRUE(copy == *doc);
    // Child parents must point at the new node; if they were copied as they stand, they would not
    // name the copy.
    EXPECT_EQ(copy.child(0)->parent(), &copy);
    copy.child(0)->set_parameter("b", "3");
    EXPECT_TRUE(copy != *doc);
    EXPECT_EQ(doc->child(0)->parameter("b"), "2");

    XMLNode other(*doc);
    // A changed copy of the definition has to be stored back with set_define. The body alone then
    // makes the trees unequal, so comparison must look inside definitions.
    XMLDefine changed = other.child(1)->define();
    changed.body = "other";
    other.child(1)->set_define(changed);
    EXPECT_FALSE(other == *doc);
}

TEST(XMLNodeTree, ReadOnlyRefusesEditsButNotRawStores) {
    XMLNode node;
    node.set_type(XMLNode::ELEMENT);
    node.set_name("n");
    node.set_parameter("a", "1");
    // The node gets a copy of itself as a child, which lets the check below show that
    // set_read_only reaches down the tree.
    node.append_child_copy(node);
    node.set_read_only(true);
    EXPECT_TRUE(node.child(0)->read_only());
    node.set_name("other");
    node.set_parameter("a", "2");
    node.remove_parameter("a");
    EXPECT_EQ(node.name(), "n");
    EXPECT_EQ(node.parameter("a"), "1");
    // These two store straight into the parameters despite the flag, and parameter_ref creates "b"
    // where there was none. The edits above were dropped without an error.
    node.parameter_ref("b") = "raw";
    node.assign_parameter({idstring("a"), "3"});
    EXPECT_EQ(node.parameter("b"), "raw");
    EXPECT_EQ(node.parameter("a"), "3");

    XMLNode writable;
    writable.set_type(XMLNode::ELEMENT);
    auto it = writable.insert_child_copy(0, node);
    EXPECT_EQ(it->read_only(), false);  // the copy takes the receiver's state
    EXPECT_EQ(it.mask(), uint32_t(XMLNode::ELEMENT));
    writable.remove_parameter("absent");
    EXPECT_TRUE(writable.parameters().empty());
}

TEST(XMLNodeTree, WriteLines) {
    auto doc = parsed("<r a=\"1\"><e/><f b=\"x\">t</f></r>");
    auto* store = new MemoryDataStore();
    Archive out("out", store, 0, 0, true);
    doc->write(out);
    // Built from pointer and size, while the archive that was given the store is still in scope.
    const std::string written(reinterpret_cast<const char*>(store->data()), store->size());
    // Lines end in CRLF and indent by one tab a level, and a childless element closes itself. Text
    // sits between <> and </> lines but starts at column zero, without indentation of its own.
    EXPECT_EQ(written,
              "<r a=\"1\">\r\n"
              "\t<e/>\r\n"
              "\t<f b=\"x\">\r\n"
              "\t\t<>\r\n"
              "t\r\n"
              "\t\t</>\r\n"
              "\t</f>\r\n"
              "</r>\r\n");
}

TEST(XMLNodeTree, WalksHonourTheDepthLimit) {
    // A tree built by hand deeper than any parse may produce is refused by the recursive walks.
    auto root = std::make_unique<XMLNode>();
    root->set_type(XMLNode::ELEMENT);
    XMLNode* at = root.get();
    for (int i = 0; i < 400; ++i) {
        auto child = std::make_unique<XMLNode>();
        child->set_type(XMLNode::ELEMENT);
        // Taken before the move, which leaves child null.
        XMLNode* next = child.get();
        at->append_child(std::move(child));
        at = next;
    }
    EXPECT_THROW(root->get_text(), ErrorWithCStack);
    // Copying is a recursive walk too, so it has to throw on the same 400 nested levels instead of
    // running down the stack.
    EXPECT_THROW({ XMLNode copy(*root); }, ErrorWithCStack);
    root.reset();  // destruction does not recurse
}

}  // namespace
}  // namespace kst
