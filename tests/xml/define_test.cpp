#include <gtest/gtest.h>

#include <string>

#include "xml/xml_define.h"
#include "xml/xml_document.h"
#include "xml_test_support.h"

namespace kst {
namespace {

using test::parse_error_of;

// The text of the root's "out" element, after the given definitions.
std::string expanded(const std::string& definitions, const std::string& content) {
    XMLDocument document;
    EXPECT_TRUE(document.parse_text("<r>" + definitions + "<out>" + content + "</out></r>"));
    for (auto it = document.begin(XMLNode::ELEMENT); it != document.end(); ++it) {
        if (it->name() == "out") return it->get_text();
    }
    return "<no out element>";
}

TEST(XMLMacros, NamesAndBoundaries) {
    const std::string n = "<xdefine name=\"N\" value=\"5\"/>";
    EXPECT_EQ(expanded(n, "x@N y"), "x5 y");
    EXPECT_EQ(expanded(n, "@NN @N_2"), "@NN @N_2");
    EXPECT_EQ(expanded(n, "@NX @N"), "@NX @N");  // the first occurrence runs on into a longer name
    EXPECT_EQ(expanded(n + "<xdefine name=\"NN\" value=\"6\"/>", "@NN @N"), "6 5");
    EXPECT_EQ(expanded(n, "@N() and @M"), "5() and @M");
    EXPECT_EQ(expanded(n, "a@"), "a@");
}

TEST(XMLMacros, ParametersAndArguments) {
    EXPECT_EQ(expanded("<xdefine name=\"F(a, ab)\" value=\"[$ab|$a]\"/>", "@F(1, 2)"), "[2|1]");
    EXPECT_EQ(expanded("<xdefine name=\"G(a)\" value=\"[$a]\"/>", "@G(x,)"), "[x]");
    EXPECT_EQ(expanded("<xdefine name=\"H(a,b)\" value=\"$a$b$a\"/>", "@H( p , q )!"), "pqp!");
    // The argument list is the first parenthesis pair after the name, wherever it is, and the text up to it
    // is part of the invocation.
    EXPECT_EQ(expanded("<xdefine name=\"K(a)\" value=\"$a\"/>", "@K is (great)"), "great");
    const std::string message = parse_error_of("<r>\n<xdefine name=\"F(a,b)\" value=\"$a\"/>\n<o>@F</o></r>");
    EXPECT_EQ(message, "#internal_file (3): Wrong number of macro parameters to @F");
}

TEST(XMLMacros, ExpressionsAndAttributes) {
    EXPECT_EQ(expanded("<xdefine name=\"E\" expression=\"1+2\"/>", "@E"), "3.000000");
    EXPECT_EQ(expanded("<xdefine name=\"W(a)\" expression=\"$a * 2\"/>", "@W(1.25)"), "2.500000");
    XMLDocument document;
    ASSERT_TRUE(document.parse_text("<r><xdefine name=\"S\" value=\"42\"/><e a=\"@S\" b='@S' c=@S/></r>"));
    const XMLNode* e = document.child(1);
    EXPECT_EQ(e->parameter("a"), "42");  // expanded only in double quotes
    EXPECT_EQ(e->parameter("b"), "@S");
    EXPECT_EQ(e->parameter("c"), "@S");
}

// Every error of an expression macro names the document and the line of the use, as the parser's own errors do.
TEST(XMLMacros, ExpressionErrorsNameTheFileAndLine) {
    struct Case {
        const char* definition;
        const char* use;
        const char* message;
    };
    const Case cases[] = {
        {"<xdefine name=\"E\" expression=\"1 + foo\"/>", "@E", "d.xml (4): Unknown identifier foo"},
        {"<xdefine name=\"E(a)\" expression=\"$a + 1\"/>", "@E(bar)", "d.xml (4): Unknown identifier bar"},
        {"<xdefine name=\"E\" expression=\".5\"/>", "@E", "d.xml (4): Unknown identifier ."},
        {"<xdefine name=\"E\" expression=\"2 *\"/>", "@E", "d.xml (4): Expression is missing an operand: 2 *"},
        {"<xdefine name=\"E\" expression=\"rnd +\"/>", "@E", "d.xml (4): Expression is missing an operand"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.definition);
        test::MemVfs vfs;
        vfs.files.add("d.xml", std::string("<r>\n") + c.definition + "\n\n<o>" + c.use + "</o></r>");
        XMLDocument document;
        std::string message = "no error";
        try {
            document.load("d.xml");
        } catch (const std::exception& error) {
            message = error.what();
        }
        EXPECT_EQ(message, c.message);
    }
}

TEST(XMLMacros, ScopesAndHiding) {
    XMLDocument document;
    ASSERT_TRUE(
        document.parse_text("<r><xdefine name=\"A\" value=\"outer\"/>"
                            "<in><xdefine name=\"A\" value=\"inner\"/><t>@A</t></in>"
                            "<t>@A</t>"
                            "<in><xdefine name=\"B\" value=\"b\"/></in>"
                            "<t>@B</t></r>"));
    EXPECT_EQ(document.child(1)->child(1)->get_text(), "inner");
    EXPECT_EQ(document.child(2)->get_text(), "outer");
    EXPECT_EQ(document.child(4)->get_text(), "@B");
    EXPECT_EQ(document.defines()->size(), 0u);
    EXPECT_EQ(document.defines()->scope_depth(), 0u);
}

TEST(XMLMacros, DefinitionNodesStayInTheTree) {
    XMLDocument document;
    ASSERT_TRUE(
        document.parse_text("<r><xdefine name=\"P(x, xy)\" value=\"$x\" extra=\"1\"/>"
                            "<xdefine name=\"Q\">a<b c=\"@P(1,2)\"/>&lt;</xdefine></r>"));
    const XMLNode* p = document.child(0);
    EXPECT_EQ(p->type(), XMLNode::DEFINE);
    EXPECT_EQ(p->name(), "xdefine");
    EXPECT_EQ(p->parameter("extra"), "1");
    EXPECT_EQ(p->define().name, "@P");
    EXPECT_EQ(p->define().param_names, (std::vector<std::string>{"$x", "$xy"}));
    EXPECT_EQ(p->define().order, (std::vector<int>{1, 0}));
    EXPECT_FALSE(p->define().expression);
    // The body form keeps markup as text, with entities decoded and macros expanded.
    EXPECT_EQ(document.child(1)->define().body, "a<b c=\"1\"/><");
}

TEST(XMLMacros, ExpansionIsReadAgainAsMarkup) {
    XMLDocument document;
    ASSERT_TRUE(document.parse_text("<r><xdefine name=\"B\" value=\"&lt;b/&gt;\"/><o>x@B y</o></r>"));
    const XMLNode* o = document.child(1);
    ASSERT_EQ(o->num_children(), 3);
    EXPECT_EQ(o->child(1)->name(), "b");
}

TEST(XMLMacros, ParseName) {
    XMLDefine define;
    define.parse_name("  N \t");
    EXPECT_EQ(define.name, "@N");
    EXPECT_TRUE(define.param_names.empty());
    define.parse_name("M (a)");
    EXPECT_EQ(define.name, "@M ");  // a blank before "(" stays in the name
    define.parse_name("F(a,,b");
    EXPECT_EQ(define.param_names, (std::vector<std::string>{"$a", "$b"}));
    define.parse_name("G)x(a)");
    EXPECT_EQ(define.param_names, (std::vector<std::string>{"$a)"}));
    define.parse_name("N()");
    EXPECT_TRUE(define.param_names.empty());

    std::vector<std::string> args;
    EXPECT_EQ(parse_invocation_args("@F(a,)", 2, args), 6u);
    EXPECT_EQ(args, (std::vector<std::string>{"a", ""}));
    args.clear();
    EXPECT_EQ(parse_invocation_args("@F x", 2, args), 2u);
    EXPECT_TRUE(args.empty());
    EXPECT_EQ(parse_invocation_args("@F)(b", 2, args), 3u);
    EXPECT_EQ(args, (std::vector<std::string>{"b"}));
}

TEST(XMLMacros, EndlessExpansionsStopWithAnError) {
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"<r><xdefine name=\"A\" value=\"@B\"/><xdefine name=\"B\" value=\"@A\"/><o>@B</o></r>",
         "Macro expansion of @B does not terminate"},
        {"<r><xdefine name=\"A\" value=\"x@A\"/><o>@A</o></r>", "Macro expansion of @A does not terminate"},
        {"<r><xdefine name=\"F(a)\" value=\"$a\"/><o>@F($a)</o></r>", "Macro expansion of @F does not terminate"},
        {"<r><xdefine name=\"C\" value=\"@\"/><o>@C@C@C</o></r>", "no error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string message = parse_error_of(c.text);
        if (std::string(c.message) == "no error")
            EXPECT_EQ(message, c.message);
        else
            EXPECT_NE(message.find(c.message), std::string::npos) << message;
    }
}

TEST(XMLMacros, ExponentialGrowthIsCapped) {
    std::string text = "<r><xdefine name=\"L0\" value=\"lollollollol\"/>";
    for (int level = 1; level <= 10; ++level) {
        const std::string previous = "@L" + std::to_string(level - 1);
        std::string body;
        for (int i = 0; i < 10; ++i) body += previous;
        text += "<xdefine name=\"L" + std::to_string(level) + "\" value=\"" + body + "\"/>";
    }
    text += "<o>@L10</o></r>";
    EXPECT_NE(parse_error_of(text).find("Macro expansion too large"), std::string::npos);

    test::ScopedXMLSettings settings;
    xml_limits().max_total_expansion_bytes = 1000;
    std::string many = "<r><xdefine name=\"X\" value=\"0123456789\"/>";
    for (int i = 0; i < 200; ++i) many += "<o>@X</o>";
    many += "</r>";
    EXPECT_NE(parse_error_of(many).find("Macro expansion too large: @X"), std::string::npos);
}

TEST(XMLMacros, SubstitutionRescansWhatEachReplacementForms) {
    // An argument that forms an occurrence with the text before it is replaced again, as repeated replacement of
    // the first occurrence does.
    EXPECT_EQ(expanded("<xdefine name=\"F(ab)\" value=\"[$a$abb]\"/>", "@F()"), "[]");
    EXPECT_EQ(expanded("<xdefine name=\"G(ab)\" value=\"$$ab\"/>", "@G(a)"), "$a");
    // What one parameter's substitution produced is seen by the later ones ($b before $a).
    EXPECT_EQ(expanded("<xdefine name=\"H(a, b)\" value=\"$b$a\"/>", "@H(1, $a)"), "11");
}

// The work of substituting parameters grows with the text read, not with the number of parameter uses times the
// body's length: a macro with 26 parameters used 2,000 times each before a long tail costs one read of its body
// per parameter (replacing each use in place would move some 3 GB).
TEST(XMLMacros, SubstitutionWorkIsCounted) {
    test::ScopedXMLSettings settings;
    std::string params, uses, args;
    for (char p = 'a'; p <= 'z'; ++p) {
        params += std::string(p == 'a' ? "" : ",") + p;
        args += std::string(p == 'a' ? "" : ",") + "x";
        for (int i = 0; i < 2000; ++i) uses += std::string("$") + p;
    }
    const std::string body = uses + std::string(20000, 't');  // 124,000 bytes
    const std::string definition = "<xdefine name=\"M(" + params + ")\" value=\"" + body + "\"/>";
    xml_limits().max_expansion_work_bytes = 32 * body.size();
    EXPECT_EQ(expanded(definition, "@M(" + args + ")").size(), 52000u + 20000u);
    std::string calls;
    for (int i = 0; i < 6; ++i) calls += "<o>@M(" + args + ")</o>";
    EXPECT_EQ(parse_error_of("<r>" + definition + calls + "</r>"),
              "#internal_file (1): Macro expansion work over the limit of " + std::to_string(32 * body.size()));
}

// Every use of an expression macro compiles its text again; the steps are counted against a limit.
TEST(XMLMacros, EvaluationStepsAreCounted) {
    test::ScopedXMLSettings settings;
    xml_limits().max_evaluation_steps = 1000;
    std::string sum = "1";
    for (int i = 0; i < 49; ++i) sum += "+1";  // 99 characters, folded to 50
    const std::string definition = "<xdefine name=\"E\" expression=\"" + sum + "\"/>";
    std::string uses;
    for (int i = 0; i < 9; ++i) uses += "<o>@E</o>";
    EXPECT_EQ(parse_error_of("<r>" + definition + uses + "</r>"), "no error");
    EXPECT_EQ(parse_error_of("<r>" + definition + uses + uses + "</r>"),
              "#internal_file (1): Expression evaluation steps over the limit of 1000");
}

// Expansion reads the text once, charging every character: a use blocked by an earlier longer name ("@AB" before
// the uses of "@A") costs its own characters, not a search from the start of the text.
TEST(XMLMacros, ExpansionWorkFollowsTheTextsLength) {
    const auto work_of = [](int filler, int uses, bool blocked) {
        std::string content;
        for (int i = 0; i < filler; ++i) content += "@x";
        if (blocked) content += "@AB";
        for (int i = 0; i < uses; ++i) content += " @A";
        XMLDocument document;
        EXPECT_TRUE(document.parse_text("<r><xdefine name=\"A\" value=\"a\"/><o>" + content + "</o></r>"));
        std::string expected = content;
        if (!blocked) {
            expected.clear();
            for (int i = 0; i < filler; ++i) expected += "@x";
            for (int i = 0; i < uses; ++i) expected += " a";
        }
        EXPECT_EQ(document.child(1)->get_text(), expected);
        const uint64_t work = document.work().expansion_work_bytes;
        EXPECT_GE(work, content.size());  // every character read is charged
        return work;
    };
    for (bool blocked : {true, false}) {
        SCOPED_TRACE(blocked ? "blocked by @AB" : "every use replaced");
        const uint64_t small = work_of(4000, 1000, blocked);
        const uint64_t large = work_of(8000, 2000, blocked);
        EXPECT_LE(large, 2 * small + 64);
    }
    // Under a limit the document of the issue's shape is refused with the limit's message.
    test::ScopedXMLSettings settings;
    xml_limits().max_expansion_work_bytes = 20000;
    std::string content(30000, 'y');
    EXPECT_EQ(parse_error_of("<r><xdefine name=\"A\" value=\"a\"/><o>@AB" + content + " @A</o></r>"),
              "#internal_file (1): Macro expansion work over the limit of 20000");
}

// A parameter's name is prepared for substitution once per definition, not at every use: a macro whose one
// parameter has a long name, used once for every 8 bytes of the document, costs work in proportion to the document.
TEST(XMLMacros, LongParameterNamesCostOncePerDefinition) {
    const auto work_of = [](size_t bytes) {
        std::string text = "<r><xdefine name=\"F(" + std::string(bytes / 2, 'p') + ")\" value=\"x\"/>";
        // Uses in elements of a thousand, below the limit of replacements in one text.
        for (size_t i = 0; i < bytes / 8; ++i) text += i % 1000 == 0 ? (i == 0 ? "<o>@F()" : "</o><o>@F()") : "@F()";
        XMLDocument document;
        EXPECT_TRUE(document.parse_text(text + "</o></r>"));
        EXPECT_EQ(document.child(1)->get_text(), std::string(1000, 'x'));
        return document.work().expansion_work_bytes;
    };
    const uint64_t small = work_of(32768);
    const uint64_t large = work_of(65536);
    EXPECT_GE(small, 16384u);  // the name is read once
    EXPECT_LE(large, 2 * small + 64) << "work " << small << " then " << large;
}

// What expansion makes of uses next to and inside replacements, in one pass.
TEST(XMLMacros, OnePassKeepsTheOrderOfReplacement) {
    const std::string defs =
        "<xdefine name=\"N\" value=\"5\"/><xdefine name=\"P\" value=\"@N@N\"/><xdefine name=\"Q(a)\" value=\"[$a]\"/>";
    EXPECT_EQ(expanded(defs, "@P"), "55");  // the body was expanded when it was defined
    EXPECT_EQ(expanded(defs, "@Q(@N) @Q(x)@N"), "[5] [x]5");
    EXPECT_EQ(expanded(defs, "@Q (y) @N @NN @N"), "[y] 5 @NN @N");
}

TEST(XMLMacros, ChainsResolveByReadingAgainWithinTheRoundLimit) {
    // Each body names a macro defined after it, so every round of reading resolves one more link.
    auto chain = [](int links) {
        std::string text = "<r>";
        for (int i = 0; i < links; ++i) {
            text += "<xdefine name=\"D";
            text += std::to_string(i);
            text += "\" value=\"@D";
            text += std::to_string(i + 1);
            text += "\"/>";
        }
        text += "<xdefine name=\"D";
        text += std::to_string(links);
        text += "\" value=\"end\"/><o>@D0</o></r>";
        return text;
    };
    test::ScopedXMLSettings settings;
    xml_limits().max_reread_rounds = 10;
    XMLDocument document;
    ASSERT_TRUE(document.parse_text(chain(8)));
    EXPECT_EQ(document.child(9)->get_text(), "end");
    EXPECT_NE(parse_error_of(chain(20)).find("Macro expansion does not terminate"), std::string::npos);
}

TEST(XMLMacros, ReloadStartsWithoutOldDefinitions) {
    test::ScopedXMLSettings settings;
    xml_switches().rethrow = false;
    XMLDocument document;
    EXPECT_FALSE(document.parse_text("<r><a><xdefine name=\"Z\" value=\"stale\"/><b></c></a></r>"));
    ASSERT_TRUE(document.parse_text("<r><o>@Z</o></r>"));
    EXPECT_EQ(document.child(0)->get_text(), "@Z");
}

}  // namespace
}  // namespace kst
