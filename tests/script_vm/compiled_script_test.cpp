/*
 * Compiles small script sources, runs them through ScriptRunner and compares the text of a result
 * or of an error with the expected one. A table covers what the language computes; further tests
 * cover the line an error names and how long instances, methods and programs live. Leaks are found
 * by comparing MachineCounts, live_instances or the counts of CountingClass before and after, so
 * the order in which values and runners go out of scope is part of what is tested.
 */
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "script/script_errors.h"
#include "script/vm/scripted_class.h"
#include "tests/script/script_test_support.h"
#include "tests/support/script_runner.h"
#include "vm_test_support.h"

namespace kst::script::testing {
namespace {

// One row of the table. The source must define f, which is called without arguments, and result is
// the text that to_string gives for its value, so a number result is written as text too. The name
// becomes part of the test's name, which GoogleTest limits to letters, digits and underscores and
// requires to be unique in the suite.
struct ScriptCase {
    const char* name;
    const char* source;
    const char* result;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it when it prints the
// parameter; without it the row would be shown as raw bytes.
void PrintTo(const ScriptCase& row, std::ostream* out) { *out << row.name; }

class CompiledScripts : public ::testing::TestWithParam<ScriptCase> {};

// Each script's f() gives the result as text.
TEST_P(CompiledScripts, GiveTheirResult) {
    // Taken before the runner exists and compared after the inner block has destroyed it, so
    // whatever compiling, running or tearing down leaves behind makes the two counts differ.
    const MachineCounts before = MachineCounts::now();
    {
        ScriptRunner script(GetParam().source);
        EXPECT_EQ(script.call("f").to_string(), GetParam().result);
    }
    EXPECT_EQ(MachineCounts::now(), before);
}

// Worked rows: the arithmetic one is 20 - 2 + 3 - 1 - 1 = 19, where 7 % 4 gives 3 and -(2 - 4) *
// 0.5 gives 1. In the constant operands row n goes 7, 3, 9, 8, 4 and t becomes "a1", hence the
// tail "3a14". The bound members row reads "2", "3", "1": g and n still reach the first Vector
// after v is set to 0. With instances as keys, the second insert of a replaces its value, so the
// size stays 2 and a gives 3.
INSTANTIATE_TEST_SUITE_P(
    Table, CompiledScripts,
    ::testing::Values(
        ScriptCase{"arithmetic", "f() { return (7 + 3) * 2 - 8 / 4 + 7 % 4 + -1 - -(2 - 4) * 0.5; }", "19"},
        ScriptCase{"comparisons_and_logic",
                   "t(a, b) { object r := \"\";"
                   "  if (a < b) { r := r + \"lt \"; } if (a <= b) { r := r + \"le \"; }"
                   "  if (a = b) { r := r + \"eq \"; } if (a <> b) { r := r + \"ne \"; }"
                   "  if (a > b) { r := r + \"gt \"; } if (a >= b) { r := r + \"ge \"; }"
                   "  if (not (a = b) and (a < b or a > b)) { r := r + \"x\"; } else { r := r + \"y\"; }"
                   "  return r; }"
                   "f() { return t(1, 2) + \"|\" + t(2, 2) + \"|\" + t(\"b\", \"a\"); }",
                   "lt le ne x|le eq ge y|ne gt ge x"},
        ScriptCase{"conversions", "f() { return (3).string + \"4\".number.string + (0).boolean.string; }", "34false"},
        ScriptCase{
            "string_building",
            "f() { object s := \"\", i := 0; while (i < 5) { s := s + i.string + \",\"; i := i + 1; } return s; }",
            "0,1,2,3,4,"},
        ScriptCase{"loop_and_locals",
                   "f() { object i := 0, s := 0; while (i < 10) { i := i + 1; if (i % 2 = 0) { s := s + i; } }"
                   " return s; }",
                   "30"},
        ScriptCase{"constant_operands_of_numbers_and_texts",
                   "f() { object r := \"\", i := 0, t := \"a\", n := 7; while (i < 3) { i := i + 1; }"
                   " t := t + 1; n := n % 4; n := n * 3; n := n - 1; n := n / 2;"
                   " r := (i < 3).string + (i <= 3).string + (i = 3).string + (i <> 3).string + (i > 3).string"
                   " + (i >= 3).string; if (t = \"a1\") { r := r + \"|\"; } else { r := r + \"?\"; }"
                   " return r + i.string + t + n.string; }",
                   "falsetruetruefalsefalsetrue|3a14"},
        ScriptCase{"recursion",
                   "fib(n) { if (n < 2) { return n; } return fib(n - 1) + fib(n - 2); } f() { return fib(15); }",
                   "610"},
        ScriptCase{"missing_and_surplus_arguments",
                   "two(a, b) { return a.string + \"/\" + b.string; } f() { return two(1) + \" \" + two(1, 2, 3); }",
                   "1/ 1/2"},
        ScriptCase{"globals_and_function_values",
                   "object g; setg(x) { g := x; } inc(x) { return x + 1; } twice(fn, x) { return fn(fn(x)); }"
                   "f() { setg(5); return twice(inc, g); }",
                   "7"},
        ScriptCase{"vector_loop",
                   "import Vector; f() { object v := Vector(1, 2, 3), s := 0; v.push_back(4);"
                   " for (x in v) { s := s + x; } return s.string + \"/\" + v.size().string; }",
                   "10/4"},
        ScriptCase{"bound_native_members_keep_their_object",
                   "import Vector; f() { object v := Vector(1, 2), g := v.get, n := v.size; v.push_back(3);"
                   " v := 0; return g(1).string + n().string + Vector(4).size().string; }",
                   "231"},
        ScriptCase{"map_loop",
                   "import Map; f() { object m := Map(\"b\", 2), s := \"\"; m.insert(\"a\", 1);"
                   " for (k, v in m) { s := s + k + v.string; } return s; }",
                   "a1b2"},
        ScriptCase{"class_with_members_and_methods",
                   "class Counter { object n; reset() { n := 0; } add(k) { n := n + k; return this; }"
                   " get() { return n; } }"
                   "f() { object c := Counter(); c.reset(); c.add(2).add(3); return c.get(); }",
                   "5"},
        ScriptCase{"inheritance_through_super",
                   "class Base { hello() { return \"base\"; } }"
                   "class Middle { object super; init() { super := Base; } middle() { return \"middle\"; } }"
                   "class Derived { object super; init() { super := middle_made; }"
                   " own() { return \"own\" + super().middle(); } }"
                   "middle_made() { object m := Middle(); m.init(); return m; }"
                   "f() { object d := Derived(); d.init(); return d.own() + d.middle() + d.hello(); }",
                   "ownmiddlemiddlebase"},
        ScriptCase{"instances_as_container_values",
                   "import Vector; class Box { object v; put(x) { v := x; } get() { return v; } }"
                   "box(x) { object b := Box(1, 2); b.put(x); return b; }"
                   "f() { object boxes := Vector(box(1), box(2)), s := 0; boxes.push_back(box(3));"
                   " for (b in boxes) { s := s + b.get(); } return s; }",
                   "6"},
        ScriptCase{"instances_as_map_keys",
                   "import Map; class K { } f() { object a := K(), b := K(), m := Map();"
                   " m.insert(a, 1); m.insert(b, 2); m.insert(a, 3);"
                   " return m.size().string + m.get(a).string + m.get(b).string; }",
                   "232"}),
    [](const ::testing::TestParamInfo<ScriptCase>& info) { return std::string(info.param.name); });

// Three native functions fail with three kinds of exception, and each must come out as one text
// with the script's name and the line of the call. The other two errors arise in script code
// itself, from a missing member and from endless recursion.
TEST(CompiledScriptErrors, ReportTheScriptAndTheLine) {
    // Declared before the runner, which gets a pointer to it, so that it is destroyed after the
    // runner.
    NativeLibrary library;
    library.set("boom", TestFunctionClass::make([](const ArgList&) -> ScriptValue { throw KSError("boom"); }));
    library.set("disk", TestFunctionClass::make(
                            [](const ArgList&) -> ScriptValue { throw std::runtime_error("Cannot open data/x.txt"); }));
    library.set("grab", TestFunctionClass::make([](const ArgList&) -> ScriptValue { throw std::bad_alloc(); }));
    ScriptRunner script(
        "import boom, disk, grab;\n"
        "member_missing() {\n"
        "  object v := 1;\n"
        "  return v.missing;\n"
        "}\n"
        "native_fails() {\n"
        "  object x := 1;\n"
        "  boom(x, 2);\n"
        "}\n"
        "runaway(n) { return runaway(n + 1); }\n"
        "disk_fails() {\n"
        "  return disk();\n"
        "}\n"
        "out_of_memory() {\n"
        "  return grab();\n"
        "}\n",
        {&library});
    // The message names the type of the value asked, here a number, as well as the member.
    EXPECT_EQ(script.error_of("member_missing"), "test.ksf(4): cant find member: missing in type <number>");
    EXPECT_EQ(script.error_of("native_fails"), "test.ksf(8): boom");
    EXPECT_EQ(script.error_of("runaway", {num(0)}), "test.ksf(10): Script error: stack overflow");
    EXPECT_EQ(script.error_of("disk_fails"), "test.ksf(12): Cannot open data/x.txt");
    // The text is "Out of memory" and not what bad_alloc itself would say, unlike the
    // runtime_error above, whose own text is kept.
    EXPECT_EQ(script.error_of("out_of_memory"), "test.ksf(15): Out of memory");
}

// The resize that makes room for a body's locals can overflow the local stack; it names a line of its own
// function, also when it is the first code of the file or follows another function's code.
TEST(CompiledScriptErrors, AnOverflowAtABodysStartNamesItsOwnFunction) {
    const struct {
        const char* what;
        const char* source;
        const char* function;
        const char* error;
    } cases[] = {
        {"the first function of the file",
         "deep(n) {\n"
         "  object a, b, c, d, e;\n"
         "  return deep(n + 1);\n"
         "}\n",
         "deep", "test.ksf(1): Script error: stack overflow"},
        {"after another function",
         "\n"
         "helper() { return 1; }\n"
         "r(n) { object a, b, c, d, e; return r(n + 1); }\n",
         "r", "test.ksf(3): Script error: stack overflow"},
        {"a method after another method",
         "class C {\n"
         "  helper() { return 1; }\n"
         "  deep(n) {\n"
         "    object a, b, c, d, e;\n"
         "    return this.deep(n + 1);\n"
         "  }\n"
         "}\n"
         "f() { object c := C(); return c.deep(0); }\n",
         "f", "test.ksf(3): Script error: stack overflow"},
    };
    for (const auto& row : cases) {
        ScriptRunner script(row.source);
        // Every row is called with one number. In the last row f declares no parameters, and the
        // surplus argument is dropped.
        EXPECT_EQ(script.error_of(row.function, {num(0)}), row.error) << row.what;
    }
}

TEST(CompiledScriptErrors, MissingImportFailsTheRun) {
    // No function is called here: the import belongs to the declaration section, which already
    // runs while the runner is constructed, so the constructor is what must throw.
    EXPECT_THROW(ScriptRunner("import nothing_like_it;"), std::runtime_error);
}

// An instance, a method bound to it and a plain function are kept across the end of their program.
// Using them afterwards must give an error text of their own kind instead of reaching into the
// program that is gone.
TEST(ScriptLifetimes, ValuesOfADestroyedProgramReportItWhenUsed) {
    const MachineCounts before = MachineCounts::now();
    {
        ScriptRunner script(
            "class C { object a; set(x) { a := x; } get() { return a; } }"
            "make() { object c := C(); c.set(4); return c; }"
            "add(a, b) { return a + b; }");
        const ScriptValue instance = script.call("make");
        const ScriptValue method = instance.get_member("get", true);
        const ScriptValue function = script.program().get_member("add");
        // First shows that the values work while the program lives, so the later errors can only
        // come from its destruction.
        EXPECT_EQ(method.call({}).to_string(), "4");
        EXPECT_EQ(instance.type_name(), "<C>");
        EXPECT_EQ(method.type_name(), "<C method>");
        // Ends the program while the three values are still held; the runner itself stays until
        // the end of the block.
        script.destroy_program();
        // Asking for the type name still succeeds and gives a fixed text, while calling or reading
        // a member throws.
        EXPECT_EQ(instance.type_name(), "<destroyed object>");
        EXPECT_EQ(method.type_name(), "<destroyed object method>");
        EXPECT_EQ(error_text([&] { method.call({}); }), "Program containing method has been destroyed");
        EXPECT_EQ(error_text([&] {
                      function.call({num(1), num(2)});
                  }),
                  "Program containing function has been destroyed");
        EXPECT_EQ(error_text([&] { instance.get_member("a", false); }), "Program containing class has been destroyed");
    }
    // The values are released after their program was destroyed, so this also checks that a late
    // release gives back what it held.
    EXPECT_EQ(MachineCounts::now(), before);
}

// The member probe holds a counted value, so the count at index 7 tells whether an instance's
// members were released, while live_instances tells whether the instance itself was.
TEST(ScriptLifetimes, AnInstanceHeldOnlyByItsMethodsIsFreedAndAMethodValueKeepsItAlive) {
    ScriptRunner script(
        "class C { object probe; hold(p) { probe := p; } touch() { return 1; } }"
        "make(p) { object c := C(); c.hold(p); return c; }"
        "method_of(p) { return make(p).touch; }");
    ScriptVM::ScriptedClassBase& cls = *script.program().classes().at(0);
    // One CountingClass is shared by the tests, so its count is compared with the value read at
    // the start and not with zero.
    CountingClass& counted = *CountingClass::instance();
    const int32_t held = counted.counts[7];
    {
        // The temporary argument is gone when the statement ends. What remains is the reference in
        // the member probe, which makes the count held + 1.
        const ScriptValue instance = script.call("make", {ScriptValue(&counted, 7)});
        EXPECT_EQ(cls.live_instances(), 1);
        EXPECT_EQ(counted.counts[7], held + 1);
    }
    EXPECT_EQ(cls.live_instances(), 0);
    EXPECT_EQ(counted.counts[7], held);

    // The instance is made inside method_of and no variable refers to it after the return, so the
    // method value alone keeps it alive.
    ScriptValue method = script.call("method_of", {ScriptValue(&counted, 7)});
    EXPECT_EQ(cls.live_instances(), 1);
    EXPECT_EQ(method.call({}).to_string(), "1");
    // Assigning a void value drops the method and with it the last hold on the instance, whose
    // member is then released too.
    method = ScriptValue();
    EXPECT_EQ(cls.live_instances(), 0);
    EXPECT_EQ(counted.counts[7], held);
}

// Each instance holds the one made before it, in a member or in its tag.
TEST(ScriptLifetimes, ALongChainOfInstancesIsReleasedWithoutDeepNativeRecursion) {
    // Both functions return only the newest Node. The older ones are reached through next in build
    // and through extension, the tag, in build_tagged.
    ScriptRunner script(
        "class Node { object next; link(n) { next := n; } }"
        "build(k) { object head, i := 0; while (i < k) { object n := Node(); n.link(head); head := n; i := i + 1; }"
        " return head; }"
        "build_tagged(k) { object head, i := 0;"
        " while (i < k) { object n := Node(); n.extension := head; head := n; i := i + 1; } return head; }");
    // Releasing a chain by nested native calls would need a stack frame or more for each of the
    // 200000 nodes, enough to exhaust the native stack, so the length is what makes the test work.
    for (const char* build : {"build", "build_tagged"}) {
        ScriptValue head = script.call(build, {num(200000)});
        EXPECT_EQ(script.program().classes().at(0)->live_instances(), 200000) << build;
        // Dropping the head frees the whole chain before the assignment returns, as the count on
        // the next line requires.
        head = ScriptValue();
        EXPECT_EQ(script.program().classes().at(0)->live_instances(), 0) << build;
    }
}

// Each evaluation of this makes a new handle to the same instance. Equality looks at the instance,
// while a tag belongs to the one handle it was set on.
TEST(ScriptLifetimes, ThisTwiceGivesEqualHandlesWithTagsOfTheirOwn) {
    ScriptRunner script("class C { me() { return this; } } make() { return C(); }");
    const ScriptValue object = script.call("make");
    const ScriptValue me = object.get_member("me", true);
    const ScriptValue first = me.call({});
    const ScriptValue second = me.call({});
    // The payloads differ although the values are equal, so payloads must not be compared to find
    // out whether two values mean the same instance.
    EXPECT_NE(first.payload(), second.payload());
    EXPECT_TRUE(first.equal_to(second));
    first.set_tag(str("tagged"));
    EXPECT_EQ(first.get_tag().to_string(), "tagged");
    EXPECT_TRUE(second.get_tag().is_void());
}

// A member an instance lacks is looked up through its super, which is called to get the next
// object. In looping that call returns the same instance again, so a depth limit has to end the
// search. In holding, super is an instance, which cannot be called. In absent, super was never
// set, and the search ends with the ordinary error for a missing member.
TEST(ScriptLifetimes, SuperChainsThatNeverEndStopWithAnError) {
    ScriptRunner script(
        "class Loop { object super; init() { super := self; } self() { return this; } }"
        "class Holder { object super; init(x) { super := x; } }"
        "looping() { object l := Loop(); l.init(); return l.missing; }"
        "holding() { object h := Holder(), inner := Holder(); h.init(inner); return h.missing; }"
        "absent() { object h := Holder(); return h.missing; }");
    EXPECT_EQ(script.error_of("looping"), "test.ksf(1): Script error: super chain too deep");
    EXPECT_EQ(script.error_of("holding"), "test.ksf(1): cant call this thing (type: <Holder>)");
    EXPECT_EQ(script.error_of("absent"), "test.ksf(1): cant find member: missing in type <Holder>");
}

}  // namespace
}  // namespace kst::script::testing
