/*
 * Compiles small scripts and compares what comes out as text: the bytecode listing, the line
 * recorded for each code byte, the parser's own dump and the error messages. Most tests go through
 * the helpers disassembly, compile_ok and compile_errors. The dump test drives the parser by hand,
 * where parsing must succeed before generation and generation before dumping. Listings hold
 * absolute offsets, so a change in one instruction's size moves the offsets and branch targets
 * after it.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "compiler_test_support.h"
#include "script/compiler/code_buffer.h"
#include "script/compiler/parser.h"
#include "script/compiler/scanner.h"

namespace kst::script {
namespace {

using testing::compile_errors;
using testing::compile_ok;
using testing::disassembly;

struct Golden {
    // Printed when the listing differs. What to look for in the return case: "bra 25" jumps over
    // the push_void at 24, so the value of "a" is left for the final return. A branch to 24 would
    // put void on top of it.
    const char* what;
    // Line breaks here matter, since each instruction's line is in the listing. Names resolve from
    // the inside out: in "set(g) { m := g; ... }" the parameter hides the global, giving
    // push_local 0. A chain such as g.x.y is dereferenced once, after its last member; as a
    // target, g.x gets no deref because assign needs the reference.
    const char* source;
    // Offsets follow from operand sizes: resize, push_local and call take 2 bytes, push_global 3,
    // push_number and the branches 5. Names take their length plus one, but at least 5, after the
    // opcode: member "x" and member "next" both fill 6 bytes, member "value" 7 and member
    // "iterator" 10.
    const char* listing;
};

// The disassembly (with each instruction's source line) of small scripts, one or a few statement and
// expression kinds each.
const Golden goldens[] = {
    {"a return's value stays on the stack and its branch lands on the final return", "f(a) { return a; }",
     "0: function 11 \"f\"  ; line 0\n"
     "10: return  ; line 0\n"
     "11: resize 1  ; line 1\n"
     "13: resize 1  ; line 1\n"
     "15: push_local 0  ; line 1\n"
     "17: bra 25  ; line 1\n"
     "22: resize 1  ; line 1\n"
     "24: push_void  ; line 1\n"
     "25: return  ; line 1\n"},
    {"globals, members and locals; a method or function as target is its value; suffix chains and calls",
     "import lib.math;\n"
     "object g;\n"
     "class C {\n"
     "  object m;\n"
     "  get() { return m; }\n"
     "  set(g) { m := g; get := this; }\n"
     "}\n"
     "f() { object m; f := C; m := g.x.y; g.x := f(1, \"s\"); }",
     "0: import \"lib.math\"  ; line 0\n"
     "10: object \"g\"  ; line 0\n"
     "16: class \"C\"  ; line 0\n"
     "22: object \"m\"  ; line 0\n"
     "28: function 60 \"get\"  ; line 0\n"
     "38: function 71 \"set\"  ; line 0\n"
     "48: end_class  ; line 0\n"
     "49: function 88 \"f\"  ; line 0\n"
     "59: return  ; line 0\n"
     "60: resize 0  ; line 5\n"
     "62: push_member 0  ; line 5\n"
     "64: bra 70  ; line 5\n"
     "69: push_void  ; line 5\n"
     "70: return  ; line 5\n"
     "71: resize 1  ; line 6\n"
     "73: resize 1  ; line 6\n"
     "75: ref_member 0  ; line 6\n"
     "77: push_local 0  ; line 6\n"
     "79: assign  ; line 6\n"
     "80: push_member 1  ; line 6\n"
     "82: push_this  ; line 6\n"
     "83: assign  ; line 6\n"
     "84: resize 1  ; line 6\n"
     "86: push_void  ; line 6\n"
     "87: return  ; line 6\n"
     "88: resize 0  ; line 8\n"
     "90: resize 1  ; line 8\n"
     "92: push_global 3  ; line 8\n"
     "95: push_global 2  ; line 8\n"
     "98: assign  ; line 8\n"
     "99: ref_local 0  ; line 8\n"
     "101: push_global 1  ; line 8\n"
     "104: member \"x\"  ; line 8\n"
     "110: member \"y\"  ; line 8\n"
     "116: deref  ; line 8\n"
     "117: assign  ; line 8\n"
     "118: push_global 1  ; line 8\n"
     "121: member \"x\"  ; line 8\n"
     "127: push_global 3  ; line 8\n"
     "130: push_number 1  ; line 8\n"
     "135: param  ; line 8\n"
     "136: push_string \"s\"  ; line 8\n"
     "142: param  ; line 8\n"
     "143: call 2  ; line 8\n"
     "145: deref  ; line 8\n"
     "146: assign  ; line 8\n"
     "147: push_void  ; line 8\n"
     "148: return  ; line 8\n"},
    {"both forms of for: hidden list, iterator and entry locals, the loop ends when next gives void",
     "f(l) {\n"
     "  for (x in l) { }\n"
     "  for (k, v in l) { return k; }\n"
     "}",
     "0: function 11 \"f\"  ; line 0\n"
     "10: return  ; line 0\n"
     "11: resize 1  ; line 1\n"
     "13: resize 1  ; line 1\n"
     "15: resize 4  ; line 1\n"
     "17: ref_local 2  ; line 1\n"
     "19: push_local 0  ; line 2\n"
     "21: assign  ; line 2\n"
     "22: ref_local 3  ; line 2\n"
     "24: push_local 2  ; line 2\n"
     "26: member \"iterator\"  ; line 2\n"
     "36: call 0  ; line 2\n"
     "38: assign  ; line 2\n"
     "39: ref_local 1  ; line 2\n"
     "41: push_local 3  ; line 2\n"
     "43: member \"next\"  ; line 2\n"
     "49: call 0  ; line 2\n"
     "51: assign  ; line 2\n"
     "52: push_local 1  ; line 2\n"
     "54: push_void  ; line 2\n"
     "55: eq  ; line 2\n"
     "56: brif 68  ; line 2\n"
     "61: resize 4  ; line 2\n"
     "63: bra 39  ; line 2\n"
     "68: resize 6  ; line 2\n"
     "70: ref_local 4  ; line 2\n"
     "72: push_local 0  ; line 3\n"
     "74: assign  ; line 3\n"
     "75: ref_local 5  ; line 3\n"
     "77: push_local 4  ; line 3\n"
     "79: member \"iterator\"  ; line 3\n"
     "89: call 0  ; line 3\n"
     "91: assign  ; line 3\n"
     "92: ref_local 3  ; line 3\n"
     "94: push_local 5  ; line 3\n"
     "96: member \"next\"  ; line 3\n"
     "102: call 0  ; line 3\n"
     "104: assign  ; line 3\n"
     "105: push_local 3  ; line 3\n"
     "107: push_void  ; line 3\n"
     "108: eq  ; line 3\n"
     "109: brif 153  ; line 3\n"
     "114: ref_local 1  ; line 3\n"
     "116: push_local 3  ; line 3\n"
     "118: member \"key\"  ; line 3\n"
     "124: deref  ; line 3\n"
     "125: assign  ; line 3\n"
     "126: ref_local 2  ; line 3\n"
     "128: push_local 3  ; line 3\n"
     "130: member \"value\"  ; line 3\n"
     "137: deref  ; line 3\n"
     "138: assign  ; line 3\n"
     "139: push_local 1  ; line 3\n"
     "141: bra 156  ; line 3\n"
     "146: resize 6  ; line 3\n"
     "148: bra 92  ; line 3\n"
     "153: resize 1  ; line 3\n"
     "155: push_void  ; line 3\n"
     "156: return  ; line 3\n"},
    {"if, else if, else; not of a value; arithmetic; while; conversions",
     "f(a) {\n"
     "  if (a) { return; } else if (not a) { a := -a * 2 / 3 % 4 - 5 + void; } else { a := true; }\n"
     "  while (false) { object t; t := a.number; t := a.string; t := a.boolean; }\n"
     "}",
     "0: function 11 \"f\"  ; line 0\n"
     "10: return  ; line 0\n"
     "11: resize 1  ; line 1\n"
     "13: resize 1  ; line 1\n"
     "15: push_local 0  ; line 2\n"
     "17: brifn 38  ; line 2\n"
     "22: bra 27  ; line 2\n"
     "27: push_void  ; line 2\n"
     "28: bra 133  ; line 2\n"
     "33: bra 91  ; line 2\n"
     "38: push_local 0  ; line 2\n"
     "40: brif 87  ; line 2\n"
     "45: bra 50  ; line 2\n"
     "50: ref_local 0  ; line 2\n"
     "52: push_local 0  ; line 2\n"
     "54: negate  ; line 2\n"
     "55: push_number 2  ; line 2\n"
     "60: mul  ; line 2\n"
     "61: push_number 3  ; line 2\n"
     "66: div  ; line 2\n"
     "67: push_number 4  ; line 2\n"
     "72: mod  ; line 2\n"
     "73: push_number 5  ; line 2\n"
     "78: sub  ; line 2\n"
     "79: push_void  ; line 2\n"
     "80: add  ; line 2\n"
     "81: assign  ; line 2\n"
     "82: bra 91  ; line 2\n"
     "87: ref_local 0  ; line 2\n"
     "89: push_true  ; line 2\n"
     "90: assign  ; line 2\n"
     "91: push_false  ; line 3\n"
     "92: brifn 130  ; line 3\n"
     "97: bra 102  ; line 3\n"
     "102: resize 2  ; line 3\n"
     "104: ref_local 1  ; line 3\n"
     "106: push_local 0  ; line 3\n"
     "108: cnv_number  ; line 3\n"
     "109: deref  ; line 3\n"
     "110: assign  ; line 3\n"
     "111: ref_local 1  ; line 3\n"
     "113: push_local 0  ; line 3\n"
     "115: cnv_string  ; line 3\n"
     "116: deref  ; line 3\n"
     "117: assign  ; line 3\n"
     "118: ref_local 1  ; line 3\n"
     "120: push_local 0  ; line 3\n"
     "122: cnv_boolean  ; line 3\n"
     "123: deref  ; line 3\n"
     "124: assign  ; line 3\n"
     "125: bra 91  ; line 3\n"
     "130: resize 1  ; line 3\n"
     "132: push_void  ; line 3\n"
     "133: return  ; line 3\n"},
    {"not of a condition swaps its lists; and, or materialised as values",
     "f(a, b) {\n"
     "  object y;\n"
     "  y := not (a and b);\n"
     "  y := 1 + (a or b);\n"
     "}",
     "0: function 11 \"f\"  ; line 0\n"
     "10: return  ; line 0\n"
     "11: resize 2  ; line 1\n"
     "13: resize 2  ; line 1\n"
     "15: resize 3  ; line 1\n"
     "17: ref_local 2  ; line 3\n"
     "19: push_local 0  ; line 3\n"
     "21: brifn 43  ; line 3\n"
     "26: bra 31  ; line 3\n"
     "31: push_local 1  ; line 3\n"
     "33: brifn 43  ; line 3\n"
     "38: bra 49  ; line 3\n"
     "43: push_true  ; line 3\n"
     "44: bra 50  ; line 3\n"
     "49: push_false  ; line 3\n"
     "50: assign  ; line 3\n"
     "51: ref_local 2  ; line 4\n"
     "53: push_number 1  ; line 4\n"
     "58: push_local 0  ; line 4\n"
     "60: brifn 70  ; line 4\n"
     "65: bra 82  ; line 4\n"
     "70: push_local 1  ; line 4\n"
     "72: brifn 88  ; line 4\n"
     "77: bra 82  ; line 4\n"
     "82: push_true  ; line 4\n"
     "83: bra 89  ; line 4\n"
     "88: push_false  ; line 4\n"
     "89: add  ; line 4\n"
     "90: assign  ; line 4\n"
     "91: resize 2  ; line 4\n"
     "93: push_void  ; line 4\n"
     "94: return  ; line 4\n"},
    // Compared as written, the conditions' branches would stay unresolved and emit nothing.
    {"a condition compared on either side is made a value first",
     "f(a, b) {\n"
     "  a := (a or b) = (not a);\n"
     "  a := b < (b and a);\n"
     "}",
     "0: function 11 \"f\"  ; line 0\n"
     "10: return  ; line 0\n"
     "11: resize 2  ; line 1\n"
     "13: resize 2  ; line 1\n"
     "15: ref_local 0  ; line 2\n"
     "17: push_local 0  ; line 2\n"
     "19: brifn 29  ; line 2\n"
     "24: bra 41  ; line 2\n"
     "29: push_local 1  ; line 2\n"
     "31: brifn 47  ; line 2\n"
     "36: bra 41  ; line 2\n"
     "41: push_true  ; line 2\n"
     "42: bra 48  ; line 2\n"
     "47: push_false  ; line 2\n"
     "48: push_local 0  ; line 2\n"
     "50: brif 66  ; line 2\n"
     "55: bra 60  ; line 2\n"
     "60: push_true  ; line 2\n"
     "61: bra 67  ; line 2\n"
     "66: push_false  ; line 2\n"
     "67: eq  ; line 2\n"
     "68: assign  ; line 2\n"
     "69: ref_local 0  ; line 3\n"
     "71: push_local 1  ; line 3\n"
     "73: push_local 1  ; line 3\n"
     "75: brifn 103  ; line 3\n"
     "80: bra 85  ; line 3\n"
     "85: push_local 0  ; line 3\n"
     "87: brifn 103  ; line 3\n"
     "92: bra 97  ; line 3\n"
     "97: push_true  ; line 3\n"
     "98: bra 104  ; line 3\n"
     "103: push_false  ; line 3\n"
     "104: lt  ; line 3\n"
     "105: assign  ; line 3\n"
     "106: resize 2  ; line 3\n"
     "108: push_void  ; line 3\n"
     "109: return  ; line 3\n"},
};

// Locals get their slots in order, hidden ones included. With "l" in slot 0, "for (x in l)" puts x
// in 1, the list in 2 and the iterator in 3, hence resize 4. The key and value form adds one for
// the entry: k 1, v 2, entry 3, list 4, iterator 5, hence resize 6. Each round stores the result
// of next, compares it with void and leaves through brif when they are equal.
TEST(TranslationTest, GoldenDisassembly) {
    // Conditions compile to a branch pair, one for false and one for true, and "not" swaps where
    // they lead. In "y := not (a and b)" a false "a" takes brifn to 43, which pushes true, while
    // both being true reaches "bra 49", which pushes false. A bra to the very next instruction,
    // such as "22: bra 27", is the true branch of a pair whose body follows directly.
    for (const Golden& golden : goldens) EXPECT_EQ(disassembly(golden.source), golden.listing) << golden.what;
}

// Every code byte has an entry: the instruction's line at its opcode, -1 at each operand byte; and the code
// does not depend on recording lines.
TEST(TranslationTest, LineTableCoversEveryByte) {
    const char* source =
        "f(a) {\n"
        "  object b;\n"
        "  b := a\n"
        "     + 1;\n"
        "  if (b) {\n"
        "    return b;\n"
        "  }\n"
        "}\n";
    const CompiledScript script = compile_ok(source);
    // Offset and line of each instruction; every other byte carries -1.
    const std::pair<size_t, int32_t> opcodes[] = {
        {0, 0},  {10, 0}, {11, 1}, {13, 1}, {15, 1}, {17, 3}, {19, 3}, {21, 4}, {26, 4}, {27, 4},
        {28, 5}, {30, 5}, {35, 5}, {40, 6}, {42, 6}, {47, 6}, {49, 6}, {51, 6}, {52, 6},
    };
    // The table runs parallel to the code. This has to be an ASSERT, as a comparison of tables
    // with different lengths would say little about which entry is wrong.
    ASSERT_EQ(script.lines.size(), script.code.size());
    std::vector<int32_t> expected(script.code.size(), -1);
    // For example the push_number at 21 gets 4 and its operand bytes 22 to 25 keep -1. With at, an
    // offset beyond the code throws instead of writing outside the vector.
    for (const auto& [offset, line] : opcodes) expected.at(offset) = line;
    EXPECT_EQ(script.lines, expected) << testing::disassembly(source);
    // The last argument turns line recording off; the table is then empty, not filled with -1.
    const CompileResult unrecorded = compile_script(source, testing::script_name, false);
    EXPECT_EQ(unrecorded.script.code, script.code);
    EXPECT_TRUE(unrecorded.script.lines.empty());
}

TEST(TranslationTest, ListingOfScopesAndInstructions) {
    std::istringstream source("object g;\nf(a) { object b; b := a.x + g; if (a) { } }");
    StreamScanner scanner(source, "test.ksf");
    Parser parser(scanner);
    // Generation works on what the parse has built, so a failed parse ends the test here.
    ASSERT_TRUE(parser.parse());
    CodeBuffer code;
    // The dump prints code offsets, which are known once the code has been written, so this must
    // come before it.
    ASSERT_TRUE(parser.generate_program(code));
    std::ostringstream listing;
    // The first instruction sits at 17 because the declarations come before it: 6 bytes for object
    // "g", 10 for function "f" and 1 for the return. Branches here name instruction indices, not
    // byte offsets: "brifn 15" leads to the instruction numbered 15, at offset 55. Instruction 13
    // writes nothing, so 14 shares its offset, 51.
    parser.dump(listing);
    // Scopes first (names in name order, one tab a level; the empty inner block lists nothing), then each
    // instruction with its index and code offset; instructions that write nothing share the next offset.
    EXPECT_EQ(listing.str(),
              "\tf\n\tg\n"
              "\t\ta\n"
              "\t\t\tb\n"
              "0(17):\tresize_parameters\t1\n"
              "1(19):\tresize_local\t1\n"
              "2(21):\tresize_local\t2\n"
              "3(23):\tpush\t&b\t;&local[1]\n"
              "4(25):\tpush\ta\t;local[0]\n"
              "5(27):\tmember\t\"x\"\n"
              "6(33):\tderef\n"
              "7(34):\tpush\tg\t;global[0]\n"
              "8(37):\tadd\n"
              "9(38):\tassign\n"
              "10(39):\tpush\ta\t;local[0]\n"
              "11(41):\tbrifn\t15\n"
              "12(46):\tbra\t13\n"
              "13(51):\tresize_local\t2\n"
              "14(51):\tresize_local\t2\n"
              "15(53):\tresize_local\t1\n"
              "16(55):\tpush\tvoid\n"
              "17(56):\treturn\n");
}

TEST(TranslationTest, MessagesWithTheirLines) {
    // Where a script has a line break, it stands before the offending token, so the 2 proves that
    // the message takes the line of the second declaration or the use, not that of the first. The
    // imports a.x and b.x clash because a name is bound by its last part. The blank after the
    // colon is part of the "Id not found" messages and absent from the others.
    const std::pair<const char*, const char*> cases[] = {
        {"f(m) {\n for (a, a in m) { } }", "test.ksf(2):Variable name in for must be unique: \"a\""},
        {"f() { return\n this; }", "test.ksf(2):\"this\" can only be used from within a class"},
        {"object x := 1;", "test.ksf(1):Global objects cannot have initializers."},
        {"class C {\n object x := 1; }", "test.ksf(2):Class objects cannot have initializers."},
        {"f() { }\nf() { }", "test.ksf(2):Identifier f already declared"},
        {"class C { }\n class C { }", "test.ksf(2):Identifier C already declared (class)"},
        {"f(a,\n a) { }", "test.ksf(2):Can't name two parameters the same"},
        {"object x,\n x;", "test.ksf(2):Can't name two objects the same \"x\""},
        {"import a.x,\n b.x;", "test.ksf(2):Identifier already imported"},
        {"class C { m() {\n x := 1; } }", "test.ksf(2): Id not found \"x\""},
        {"f() { y := 1; }", "test.ksf(1): Id not found \"y\""},
    };
    for (const auto& [source, message] : cases) EXPECT_EQ(compile_errors(source), message) << source;
}

// Builds a comma-separated list: names("m", 3) is "m0, m1, m2", and a count of 0 gives an empty
// text.
std::string names(const char* prefix, int count) {
    std::string text;
    // The prefix has to become a std::string before the plus, as two character pointers cannot be
    // added.
    for (int i = 0; i < count; ++i) text += (i > 0 ? ", " : "") + std::string(prefix) + std::to_string(i);
    return text;
}

// Each limit is tested from both sides. Members and globals are limited by the highest index used,
// but locals by their count, because resize stores the count itself: one byte holds member index
// 255, the 256th member, yet no more than 255 locals.
TEST(TranslationTest, IndicesThatDoNotFitTheirOperandsFailWithTheLine) {
    // m255 is the last of 256 members and its index still fits in one byte.
    compile_ok("class C { object " + names("m", 256) + "; f() { return m255; } }");
    EXPECT_EQ(compile_errors("class C { object " + names("m", 257) + ";\n f() { return m256; } }"),
              "test.ksf(2): More than 256 class members not supported");
    // The block's resize takes 255 as its operand, the highest value one byte can hold.
    compile_ok("f() { object " + names("x", 255) + "; }");
    EXPECT_EQ(compile_errors("f() {\n object " + names("x", 256) + "; }"),
              "test.ksf(1): More than 256 local variables not supported");
    // The resizes at a body's start take their own function's line, not that of the code before them.
    EXPECT_EQ(compile_errors("g() { return 1; }\nf(" + names("p", 256) + ") { }"),
              "test.ksf(2): More than 256 local variables not supported");
    // Definitions are the one list that does not stay on the parser's stack.
    std::string functions;
    for (int i = 0; i <= 65536; ++i) functions.append("g").append(std::to_string(i)).append("() { }\n");
    // Globals are numbered in the order of their definitions, so g65535 has index 65535, the
    // highest that fits the two-byte operand of push_global. Function h itself gets index 65536,
    // which does no harm because nothing refers to it.
    compile_ok(functions + "h() { g65535(); }");
    EXPECT_EQ(compile_errors(functions + "h() {\n g65536(); }"),
              "test.ksf(65539): More than 65536 local variables not supported");
}

}  // namespace
}  // namespace kst::script
