#include <pthread.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "runtime_fixture.h"
#include "script/builtin_classes.h"
#include "script/class_string.h"
#include "script/idstring.h"
#include "script/member_binding.h"
#include "script/runtime/global_library.h"
#include "script/runtime/script_rte.h"

namespace kst::script::testing {
namespace {

using Running = ScriptRTE::RunningScript;

// Runs the work on a thread whose stack is 1 MiB, and waits for it.
void run_on_small_stack(const std::function<void()>& work) {
    constexpr size_t stack_bytes = size_t{1} << 20;
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, stack_bytes), 0);
    pthread_t thread;
    auto body = [](void* argument) -> void* {
        (*static_cast<const std::function<void()>*>(argument))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attributes, body, const_cast<std::function<void()>*>(&work)), 0);
    pthread_attr_destroy(&attributes);
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
}

// Every way a script call can come back into the machine through native code, each recursing without end.
const char* const reentering_script =
    "import Vector, List, Map, CallbackHandler, files;\n"
    "class Formatter { object file; init(f) { file := f; } format() { return via_printf_to(file); } }\n"
    "class Heir { object super; init() { super := heir_parent; } }\n"
    "heir_parent() { return via_super(); }\n"
    "still_runs() { return \"yes\"; }\n"
    "via_function() { return via_function(); }\n"
    "via_replace(x) { return \"[x]\".replace(\"[*]\", via_replace); }\n"
    "via_vector_delete_if(x) { Vector(1).delete_if(via_vector_delete_if); return true; }\n"
    "via_vector_for_each(x) { Vector(1).for_each(via_vector_for_each); }\n"
    "via_list_delete_if(x) { List(1).delete_if(via_list_delete_if); return true; }\n"
    "via_list_for_each(x) { List(1).for_each(via_list_for_each); }\n"
    "via_map_delete_if(k, v) { Map(1, 1).delete_if(via_map_delete_if); return true; }\n"
    "via_map_for_each(k, v) { Map(1, 1).for_each(via_map_for_each); }\n"
    "via_timed_callback(entry, now, step) { object c := CallbackHandler(); c.add(via_timed_callback, 0); "
    "c.update(1); }\n"
    "via_printf() { return via_printf_to(files.open(\"out.txt\", \"w\")); }\n"
    "via_printf_to(f) { object p := Formatter(); p.init(f); f.printf(p); }\n"
    "via_xml_for_each(node) { files.parse_xml(\"tree.xml\").for_each(\"a\", via_xml_for_each); }\n"
    "via_tag() { object v := Vector(); v.extension := via_tag; return v.extension(); }\n"
    "via_bound_method() { object v := Formatter(); object m := v.format; return via_bound_method_again(m); }\n"
    "via_bound_method_again(m) { return via_bound_method(); }\n"
    "via_super() { object h := Heir(); h.init(); return h.missing; }\n";

class NativeReentry : public RuntimeFixture {
protected:
    NativeReentry() {
        write("main.ksf", reentering_script);
        write("tree.xml", "<r><a/></r>");
        environment_.set_global_library(&libraries_.global());
        running_ = environment_.run_file("main");
    }

    // The error that ends the function, run on a thread with a 1 MiB stack.
    std::string error_on_small_stack(const std::string& function) {
        std::string error;
        run_on_small_stack(
            [&] { error = error_of([&] { environment_.call_program_function(running_, idstring(function), {}); }); });
        return error;
    }

    EngineScriptLibraries libraries_;
    ScriptRTE environment_{"", 0};
    Running* running_ = nullptr;
};

// However a recursion passes through native code, it ends with a script error before the thread's stack does
// (the stack overflow, or the bound of its own that inherited lookups have), and the script runs on.
TEST_F(NativeReentry, EveryNativePathEndsInAScriptErrorOnASmallStack) {
    const std::string overflow = "Script error: stack overflow";
    const struct {
        const char* function;
        std::string error;
    } cases[] = {
        {"via_function", overflow},         {"via_replace", overflow},
        {"via_vector_delete_if", overflow}, {"via_vector_for_each", overflow},
        {"via_list_delete_if", overflow},   {"via_list_for_each", overflow},
        {"via_map_delete_if", overflow},    {"via_map_for_each", overflow},
        {"via_timed_callback", overflow},   {"via_printf", overflow},
        {"via_xml_for_each", overflow},     {"via_tag", overflow},
        {"via_bound_method", overflow},     {"via_super", "Script error: super chain too deep"},
    };
    for (const auto& row : cases) {
        const std::string error = error_on_small_stack(row.function);
        EXPECT_TRUE(error.starts_with("main.ksf(")) << row.function << ": " << error;
        EXPECT_TRUE(error.ends_with("): " + row.error)) << row.function << ": " << error;
    }
    EXPECT_EQ(call(environment_, running_, "still_runs"), "yes");
}

// Proxies of proxies: each link holds the one before it (p.member, p.extension.member). Letting the chain go releases 100,000 links, and a
// release that nested one native frame per link would need far more than the thread's 1 MiB.
TEST_F(NativeReentry, ChainsOfProxiesAreReleasedOnASmallStack) {
    write("chains.ksf",
          "chain(through_tags) {\n"
          "  object p := 0, i := 0;\n"
          "  while (i < 100000) {\n"
          "    if (through_tags) { p := p.extension.member; } else { p := p.member; }\n"
          "    i := i + 1;\n"
          "  }\n"
          "  p := 0;\n"
          "  return \"released\";\n"
          "}\n");
    Running* chains = environment_.run_file("chains");
    // A local holding a tag proxy assigns through it, so tag proxies are chained as targets of member proxies.
    for (const bool through_tags : {false, true}) {
        std::string result;
        run_on_small_stack([&] {
            result =
                environment_.call_program_function(chains, idstring("chain"), {ClassBoolean::make_value(through_tags)})
                    .to_string();
        });
        EXPECT_EQ(result, "released") << through_tags;
    }
}

// Interned names are never let go, so scripts may add only so many; past the limit the script fails, and the
// host and later scripts go on with the names there are.
TEST_F(NativeReentry, NamesMadeByScriptsAreHeldToTheLimit) {
    write("names.ksf",
          "import Vector;\n"
          "make_names(prefix) {\n"
          "  object v := Vector(), i := 0;\n"
          "  while (i < 1000) { v.member(prefix + i.string); i := i + 1; }\n"
          "  return \"made\";\n"
          "}\n"
          "known_name() { return Vector().member(\"size\")().string; }\n");
    Running* names = environment_.run_file("names");
    IdStringTable& table = IdStringTable::instance();
    const int32_t default_limit = table.script_name_limit();
    EXPECT_EQ(default_limit, 1 << 20);
    const auto make_names = [&](const char* prefix) {
        return error_of([&] {
            environment_.call_program_function(names, idstring("make_names"), {ClassString::make_value(prefix)});
        });
    };
    table.set_script_name_limit(table.count() + 100);
    const int32_t before = table.count();
    EXPECT_EQ(make_names("name_past_the_limit_"), "names.ksf(4): Too many names");
    EXPECT_EQ(table.count(), before + 100);
    // Names the table holds are still found; the host makes new ones.
    EXPECT_EQ(call(environment_, names, "known_name"), "0");
    EXPECT_EQ(idstring("a name the host makes past the limit").str(), "a name the host makes past the limit");
    table.set_script_name_limit(default_limit);
    EXPECT_EQ(make_names("name_past_the_limit_"), "(no error)");
}

// A native class that no script has used before the test: its first use builds its member table.
class UsedFirstAfterTheLimit : public ScriptBound<UsedFirstAfterTheLimit> {
public:
    static constexpr uint32_t script_type_key = 0x7E57108Bu;
    static constexpr const char* script_type_name = "<UsedFirstAfterTheLimit>";
    static constexpr const char* script_signature_name = "UsedFirstAfterTheLimit";
    static void register_members(IdIndex& table) {
        table.add_member("a_member_named_at_first_use", &UsedFirstAfterTheLimit::answer);
        // A name that only the table brings.
        table.add_member("a_member_no_script_names", &UsedFirstAfterTheLimit::answer);
    }
    ~UsedFirstAfterTheLimit() override { detach_from_table(); }

    std::string answer() const { return "built"; }
};

// A script that makes names up to the limit fails alone: what later loads bring (a new script and the class it
// defines, the first use of a native class, a parsed document) has room of its own, which is held to a limit too.
TEST_F(NativeReentry, AScriptThatMadeNamesToTheLimitFailsAlone) {
    write("fx.ksf",
          "import timers;\n"
          "frames() {\n"
          "  object n := 0;\n"
          "  while (true) { timers.timer(\"fx_of_frame_\" + n.string); n := n + 1; }\n"
          "}\n");
    write("users.ksf",
          "import files;\n"
          "first_use(o) { return o.a_member_named_at_first_use(); }\n"
          "new_document() {\n"
          "  object root := files.parse_xml(\"new.xml\");\n"
          "  return root.name().string + \" \" + root.parameter(\"attribute_new_to_the_table\");\n"
          "}\n");
    write("new.xml", "<element_new_to_the_table attribute_new_to_the_table=\"read\"/>");
    write("second.ksf",
          "class SecondsClass { object member_of_seconds_class; init() { member_of_seconds_class := \"set\"; } }\n"
          "new_class() { object s := SecondsClass(); s.init(); return s.member_of_seconds_class; }\n");
    write("third.ksf", "third_script_function() { return 3; }\n");
    IdStringTable& table = IdStringTable::instance();
    struct Limits {
        IdStringTable& table;
        const int32_t script_limit = table.script_name_limit();
        const int32_t load_room = table.load_name_room();
        ~Limits() {
            table.set_script_name_limit(script_limit);
            table.set_load_name_room(load_room);
        }
    } restore{table};
    EXPECT_EQ(restore.load_room, 1 << 20);
    // The answer of the function, or the error that ends it.
    const auto answer = [&](Running* running, const char* function, ArgList arguments = {}) {
        std::string result;
        const std::string error = error_of(
            [&] { result = environment_.call_program_function(running, idstring(function), arguments).to_string(); });
        return error == "(no error)" ? result : error;
    };
    Running* fx = environment_.run_file("fx");
    Running* users = environment_.run_file("users");
    table.set_script_name_limit(table.count() + 100);
    EXPECT_EQ(answer(fx, "frames"), "fx.ksf(4): Too many names");
    EXPECT_EQ(table.count(), table.script_name_limit());

    UsedFirstAfterTheLimit object;
    EXPECT_EQ(answer(users, "first_use", {ScriptValue::from_object(&object)}), "built");
    EXPECT_EQ(answer(users, "new_document"), "element_new_to_the_table read");
    Running* second = nullptr;
    EXPECT_EQ(error_of([&] { second = environment_.run_file("second"); }), "(no error)");
    if (second != nullptr) EXPECT_EQ(answer(second, "new_class"), "set");
    // Script code still makes no new name.
    EXPECT_EQ(answer(fx, "frames"), "fx.ksf(4): Too many names");
    // The loads' room is held to its own limit.
    table.set_load_name_room(table.count() - table.script_name_limit());
    EXPECT_EQ(error_of([&] { environment_.run_file("third"); }), "third.ksf(-1): Too many names");
}

}  // namespace
}  // namespace kst::script::testing
