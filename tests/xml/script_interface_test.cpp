/*
 * Drives XMLNode the way a script does: a node is turned into a ScriptValue, a member is looked up
 * by name and called with script arguments, and the result is unpacked again. The call and as_node
 * helpers do the two halves of that path. The tests fix which children each access shows, as child
 * and num_children count every node while children and iterator skip text and xdefine. The last
 * two cover lifetime: an iterator that outlives its node, and a document owned by its script
 * references.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script/containers/script_map.h"
#include "script/containers/script_vector.h"
#include "script/member_binding.h"
#include "script/script_errors.h"
#include "xml/xml_document.h"
#include "xml/xml_node_iterator.h"

namespace kst {
namespace {

using script::ArgList;
using script::idstring;
using script::ScriptValue;

// A callable object that records the names of the nodes it is called with.
class Recorder : public script::ScriptBound<Recorder> {
public:
    static constexpr uint32_t script_type_key = 0x7E57A001u;
    static constexpr const char* script_type_name = "<Recorder>";
    static void register_members(script::IdIndex&) {}
    ~Recorder() override { detach_from_table(); }

    ScriptValue call(const ArgList& arguments) override {
        for (const ScriptValue& argument : arguments) {
            // The void pointer holds a ScriptInterface, so it must be cast to that type first.
            // Casting straight to XMLNode could give a wrong address if the base is not at its
            // start.
            void* found = argument.get_interface(XMLNode::script_type_key);
            names.push_back(found ? static_cast<XMLNode*>(static_cast<script::ScriptInterface*>(found))->name()
                                  : argument.type_name());
        }
        return ScriptValue();
    }
    std::vector<std::string> names;
};

// Goes through member lookup rather than the C++ method, so a member missing from the binding
// shows up here.
ScriptValue call(XMLNode& node, const char* member, const ArgList& arguments = {}) {
    return node.to_script_value().get_member(idstring(member), true).call(arguments);
}

// Gives null when the value holds no node, and otherwise the node itself, so tests can compare
// addresses.
XMLNode* as_node(const ScriptValue& value) {
    void* found = value.get_interface(XMLNode::script_type_key);
    return found ? static_cast<XMLNode*>(static_cast<script::ScriptInterface*>(found)) : nullptr;
}

TEST(XMLScriptInterface, TypeAndMembers) {
    XMLDocument document;
    ASSERT_TRUE(document.parse_text("<r a=\"1\">text<e/>more<f/><xdefine name=\"D\" value=\"d\"/></r>"));
    const ScriptValue value = document.to_script_value();
    EXPECT_EQ(value.type_name(), "<XMLNode>");
    EXPECT_TRUE(document.has_member(idstring("for_each")));
    EXPECT_FALSE(document.has_member(idstring("set_name")));
    // The key that get_interface accepts for a node is not reported by is_type.
    EXPECT_FALSE(document.is_type(XMLNode::script_type_key));

    EXPECT_EQ(call(document, "name").to_string(), "r");
    EXPECT_EQ(call(*document.child(0), "name").to_string(), "#text");
    EXPECT_TRUE(call(document, "has_parameter", {script::make_string_value("a")}).to_bool());
    EXPECT_FALSE(call(document, "has_parameter", {script::make_string_value("b")}).to_bool());
    EXPECT_EQ(call(document, "parameter", {script::make_string_value("a")}).to_string(), "1");
    // A missing parameter reads as an empty string, the same as an empty one; only has_parameter
    // tells them apart.
    EXPECT_EQ(call(document, "parameter", {script::make_string_value("b")}).to_string(), "");
    // Both texts, e, f and the xdefine element are counted.
    EXPECT_EQ(call(document, "num_children").to_number(), 5.0f);
    // The script gets the tree's own node, not a copy.
    EXPECT_EQ(as_node(call(document, "child", {script::make_number_value(1.0f)})), document.child(1));
    // Valid indexes are 0 to 4; the values just outside either end give void instead of an error.
    EXPECT_TRUE(call(document, "child", {script::make_number_value(-1.0f)}).is_void());
    EXPECT_TRUE(call(document, "child", {script::make_number_value(5.0f)}).is_void());
    EXPECT_THROW(call(document, "child"), script::KSError);  // a missing argument
}

TEST(XMLScriptInterface, ChildrenAndParameterMap) {
    XMLDocument document;
    ASSERT_TRUE(document.parse_text("<r b=\"2\" a=\"1\">t<e/>u<f/><xdefine name=\"D\" value=\"d\"/></r>"));
    const ScriptValue children = call(document, "children");
    EXPECT_EQ(children.type_name(), "<ScriptVector>");
    auto* vector = static_cast<script::ScriptVector*>(
        static_cast<script::ScriptInterface*>(children.get_interface(script::ScriptVector::script_type_key)));
    ASSERT_NE(vector, nullptr);
    // The texts at 0 and 2 and the xdefine at 4 are left out, so the vector holds the nodes at 1
    // and 3.
    ASSERT_EQ(vector->elements().size(), 2u);
    EXPECT_EQ(as_node(vector->elements()[0]), document.child(1));
    EXPECT_EQ(as_node(vector->elements()[1]), document.child(3));

    const ScriptValue map = call(document, "parameter_map");
    EXPECT_EQ(map.type_name(), "<ScriptMap>");
    // The map is called with a key to look it up. An unknown key gives void here, unlike
    // parameter, which gives an empty string.
    EXPECT_EQ(map.call({script::make_string_value("a")}).to_string(), "1");
    EXPECT_EQ(map.call({script::make_string_value("b")}).to_string(), "2");
    EXPECT_TRUE(map.call({script::make_string_value("c")}).is_void());
}

TEST(XMLScriptInterface, ForEachVisitsChildrenByName) {
    XMLDocument document;
    ASSERT_TRUE(document.parse_text("<r>a<e/>b<e/><f/><xdefine name=\"D\" value=\"d\"/></r>"));
    // Kept as a raw pointer so that the test can read names after the calls. The callback value
    // does not own it, hence the delete at the end.
    auto* recorder = new Recorder();
    const ScriptValue callback = ScriptValue::from_object(recorder);
    call(document, "for_each", {script::make_string_value("e"), callback});
    call(document, "for_each", {script::make_string_value("#text"), callback});
    call(document, "for_each", {script::make_string_value("xdefine"), callback});
    // for_each compares names only, so it reaches text and xdefine nodes that children hides, in
    // document order within each call.
    EXPECT_EQ(recorder->names, (std::vector<std::string>{"e", "e", "#text", "#text", "xdefine"}));
    delete recorder;
}

TEST(XMLScriptInterface, IteratorWalksElementChildren) {
    XMLDocument document;
    ASSERT_TRUE(document.parse_text("<r>t<a/>u<b/><xdefine name=\"D\" value=\"d\"/><c/></r>"));
    const ScriptValue iterator = call(document, "iterator");
    EXPECT_EQ(iterator.type_name(), "<XMLNodeIterator>");
    const ScriptValue next = iterator.get_member(idstring("next"), true);
    std::string seen;
    // Three elements and five calls: once the end is reached, next must go on returning void.
    for (int i = 0; i < 5; ++i) {
        const ScriptValue child = next.call({});
        seen += child.is_void() ? std::string("void;") : as_node(child)->name() + ";";
    }
    EXPECT_EQ(seen, "a;b;c;void;void;");

    XMLDocument empty;
    ASSERT_TRUE(empty.parse_text("<r>only text</r>"));
    const ScriptValue none = call(empty, "iterator").get_member(idstring("next"), true);
    EXPECT_TRUE(none.call({}).is_void());
    EXPECT_TRUE(none.call({}).is_void());
}

TEST(XMLScriptInterface, IteratorOfADestroyedNodeEnds) {
    auto document = std::make_unique<XMLDocument>();
    ASSERT_TRUE(document->parse_text("<r><a><x/><y/></a></r>"));
    // Only the next member is kept, as the iterator value is a temporary, so the member alone must
    // keep the iteration alive.
    const ScriptValue next = call(*document->child(0), "iterator").get_member(idstring("next"), true);
    EXPECT_EQ(as_node(next.call({}))->name(), "x");
    document.reset();
    // y was still to come, but its tree is gone; the iterator has to notice this and end.
    EXPECT_TRUE(next.call({}).is_void());
}

TEST(XMLScriptInterface, OwnedDocumentGoesWithItsLastScriptReference) {
    auto* document = new XMLDocument();
    ASSERT_TRUE(document->parse_text("<r><a/></r>"));
    // From here on the script references decide the lifetime, so the test never deletes the
    // document.
    document->set_owned_document(document);
    // This reference must exist before the call below: that call makes a temporary one, which
    // would otherwise be the last and destroy the document as it ends.
    ScriptValue value = document->to_script_value();
    EXPECT_EQ(call(*document, "num_children").to_number(), 1.0f);
    value = ScriptValue();  // the document deletes itself; the sanitizer build checks there is no leak
}

}  // namespace
}  // namespace kst
