// Node assignments that run out of memory part way: the node is left whole and as it was.
#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <string>

#include "allocation_budget.h"
#include "xml/xml_document.h"
#include "xml/xml_node.h"

namespace kst {
namespace {

using kst::testing::completes_with_request_refused;

// A copy of the parsed tree: copies name their parents, which parsed trees leave null.
std::unique_ptr<XMLNode> tree(const std::string& text) {
    XMLDocument document;
    EXPECT_TRUE(document.parse_text(text));
    return std::make_unique<XMLNode>(document);
}

// Every child of the subtree names the node that holds it.
bool parents_true(const XMLNode& node) {
    for (const auto& child : node.children()) {
        if (child->parent() != &node || !parents_true(*child)) return false;
    }
    return true;
}

const std::string long_text(40, 'x');

TEST(XMLNodeOutOfMemory, AnAssignmentShortOfMemoryLeavesTheNodeAsItWas) {
    enum Row {
        another_tree,
        its_own_child,
        its_parent
    };
    const char* const names[] = {"another tree", "its own child", "its parent"};
    const std::string target_text = "<h><t a=\"" + long_text + "\">one<u b=\"1\"><w/></u></t></h>";
    const std::string source_text = "<s c=\"" + long_text + "\" d=\"2\">two<xdefine name=\"M(x)\" value=\"$x" +
                                    long_text + "\"/><v e=\"3\">" + long_text + "<w/><w f=\"4\"/></v></s>";
    // Each row refuses the n-th allocation, from the first until it needs no more.
    for (const Row row : {another_tree, its_own_child, its_parent}) {
        bool completed = false;
        for (size_t n = 1; !completed; ++n) {
            SCOPED_TRACE(::testing::Message() << names[row] << ", allocation " << n);
            ASSERT_LT(n, 200u);
            auto holder = tree(target_text);
            auto source_document = tree(source_text);
            XMLNode* target = holder->child(0);
            const XMLNode* source = source_document.get();
            if (row == its_own_child) {
                // A child with children of its own, and text beside it.
                source = target->child(1);
            } else if (row == its_parent) {
                target = source_document->child(2);
            }
            XMLNode* const parent = target->parent();
            ASSERT_NE(parent, nullptr);
            const XMLNode target_before(*target);
            const XMLNode source_before(*source);
            const XMLNode* const first_child = target->child(0);
            completed = completes_with_request_refused(n, [&] { target->assign(*source); });
            EXPECT_EQ(target->parent(), parent);
            EXPECT_TRUE(parents_true(*target));
            if (!completed) {
                EXPECT_TRUE(*target == target_before);
                EXPECT_EQ(target->child(0), first_child);
                EXPECT_TRUE(*source == source_before);
                continue;
            }
            EXPECT_TRUE(*target == source_before);
            if (row == another_tree) {
                EXPECT_TRUE(*source == source_before);
            }
        }
    }
}

}  // namespace
}  // namespace kst
