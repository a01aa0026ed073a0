/*
 * Runs small hand-assembled bytecode programs and checks what native callers see of them: lookups,
 * calls, errors, statistics and lifetime. A label ties a declared function or method to a body
 * placed after the return_ that ends the declaration section, so a body runs only when something
 * calls it. run_assembled executes the declarations, and the tests then work through the resulting
 * ScriptVM and the values taken from it. Handles and programs are counted for the whole process,
 * so tests comparing counts need earlier values released.
 */
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "script/script_errors.h"
#include "script/vm/scripted_class.h"
#include "script/vm/value_stacks.h"
#include "script/vm/vm_error.h"
#include "tests/script/script_test_support.h"
#include "vm_test_support.h"

namespace kst::script::testing {
namespace {

// Only VMError becomes text; an exception of another type passes through and fails the calling
// test.
std::string vm_error_text(const std::function<void()>& action) {
    try {
        action();
    } catch (const VMError& error) {
        return error.what();
    }
    return "(no error)";
}

// With return_ as the sole instruction the program has no globals. Looking up or calling an
// unknown name then gives void instead of throwing.
TEST(ScriptProgram, EmptyDeclarationSectionDeclaresNothing) {
    const AssembledProgram program = run_assembled(BytecodeAssembler().op(Opcode::return_));
    EXPECT_TRUE(program->globals().empty());
    EXPECT_FALSE(program->has_member("anything"));
    EXPECT_TRUE(program->get_member("anything").is_void());
    EXPECT_TRUE(program->call_function("anything", {}).is_void());
}

TEST(ScriptProgram, OnlyFunctionsAndClassesAreVisibleFromOutside) {
    NativeLibrary library;
    library.set("imported", num(1));
    BytecodeAssembler code;
    const auto body = code.new_label();
    code.name(Opcode::import, "imported").name(Opcode::object, "hidden");
    code.name(Opcode::class_, "C").function(body, "method").op(Opcode::end_class);
    code.function(body, "visible").op(Opcode::return_);
    code.place(body).number(7).op(Opcode::return_);
    const AssembledProgram program = run_assembled(code, &library);

    // The four are imported, hidden, C and visible; method belongs to C and takes no global slot.
    EXPECT_EQ(program->globals().size(), 4u);
    EXPECT_FALSE(program->has_member("imported"));
    EXPECT_FALSE(program->has_member("hidden"));
    EXPECT_TRUE(program->has_member("C"));
    EXPECT_EQ(program->get_member("C").type_name(), "<class factory>");
    EXPECT_EQ(program->get_member("visible").type_name(), "<function>");
    // Classes and methods are no global functions.
    EXPECT_TRUE(program->call_function("C", {}).is_void());
    EXPECT_TRUE(program->call_function("method", {}).is_void());
    EXPECT_EQ(program->call_function("visible", {}).to_string(), "7");
    EXPECT_EQ(program->to_script_value().get_member("visible", false).type_name(), "<function>");
}

TEST(ScriptProgram, MissingImportFailsTheDeclarationSection) {
    NativeLibrary library;
    BytecodeAssembler code;
    code.name(Opcode::object, "kept").name(Opcode::import, "absent").op(Opcode::return_);
    std::vector<uint8_t> bytes = code.finish();
    // A library that lacks the name and no library at all must give the same message. The casts
    // give both list elements one type, which the braced list needs.
    for (Library* with : {static_cast<Library*>(&library), static_cast<Library*>(nullptr)}) {
        // Each round has its own code, declared before the program so that it is destroyed after
        // it.
        std::vector<uint8_t> copy = bytes;
        ScriptVM program(with);
        EXPECT_EQ(vm_error_text([&] { program.run(copy); }), "Script error: Cant find object to import (absent)");
        // Declarations take effect one by one: kept was declared before the import failed, and it
        // stays.
        EXPECT_EQ(program.globals().size(), 1u);
    }
}

TEST(ScriptProgram, ValuesOutliveTheirProgramAndReportItDestroyed) {
    // Taken before the first program exists, so the last check covers every handle this test
    // creates.
    const MachineCounts before = MachineCounts::now();
    BytecodeAssembler code;
    const auto body = code.new_label();
    code.function(body, "seven").name(Opcode::class_, "C").op(Opcode::end_class).op(Opcode::return_);
    code.place(body).number(7).op(Opcode::return_);
    AssembledProgram owner = run_assembled(code);

    ScriptValue function;
    {
        // A second program imports the function; destroying it leaves the function working.
        BytecodeAssembler importer;
        importer.name(Opcode::import, "seven").op(Opcode::return_);
        // A program is itself a Library, so the owner can serve the import directly.
        AssembledProgram user = run_assembled(importer, owner.vm.get());
        // The import is the only declaration, so it sits in slot 0. The value copied out here
        // outlives the importing program, which ends with this block.
        function = user->globals()[0];
    }
    EXPECT_EQ(function.call({}).to_string(), "7");
    ScriptValue library = owner->to_script_value();
    ScriptValue factory = owner->get_member("C");
    ScriptValue instance = factory.call({});
    EXPECT_EQ(instance.type_name(), "<C>");

    // Destroys only the machine, while four values still refer to it: a function, the program as a
    // library, a class factory and an instance. Each kind reports the loss with its own message.
    owner.vm.reset();
    EXPECT_EQ(error_text([&] { function.call({}); }), "Program containing function has been destroyed");
    EXPECT_EQ(error_text([&] { factory.call({}); }), "Program containing class doesnt exist");
    EXPECT_EQ(error_text([&] { library.get_member("seven", false); }), "Program containing library doesnt exist");
    EXPECT_EQ(error_text([&] { instance.get_member("x", false); }), "Program containing class has been destroyed");
    // Calls and member lookups throw after the destruction, but conversions do not: they give
    // false, 0 and an empty text.
    for (const ScriptValue* value : {&function, &library, &factory, &instance}) {
        EXPECT_FALSE(value->to_bool());
        EXPECT_EQ(value->to_number(), 0.0f);
        EXPECT_EQ(value->to_string(), "");
    }
    // The instance loses its class name with the program, while the function keeps its type name.
    EXPECT_EQ(instance.type_name(), "<destroyed object>");
    EXPECT_EQ(function.type_name(), "<function>");

    // The handles stay until the last value goes.
    EXPECT_GT(MachineCounts::now().programs, before.programs);
    // Overwriting all four with void drops the last references, so the counts must return to the
    // first snapshot.
    function = library = factory = instance = ScriptValue();
    EXPECT_EQ(MachineCounts::now(), before);
}

TEST(ScriptProgram, StatisticsCountLiveProgramsAndTheirClasses) {
    std::ostringstream none;
    ScriptVM::dump_statistics(none);
    const std::string dashes(60, '-');
    // The totals cover the process, so this holds only while no other program is alive. With none
    // there are no program lines, just the dashes and the zero totals.
    EXPECT_EQ(none.str(), dashes + "\nTotal VMS: 0    Total classes: 0\n");

    BytecodeAssembler code;
    code.name(Opcode::class_, "A").op(Opcode::end_class).name(Opcode::class_, "B").op(Opcode::end_class);
    code.op(Opcode::return_);
    const AssembledProgram program = run_assembled(code);
    std::ostringstream one;
    ScriptVM::dump_statistics(one);
    EXPECT_EQ(one.str(), "VM 2 classes \n" + dashes + "\nTotal VMS: 1    Total classes: 2\n");

    ClassRecordList records;
    // Keeping the instance in a local holds it alive while the records are listed: A then counts 1
    // and B, never instantiated, counts 0.
    const ScriptValue a = program->get_member("A").call({});
    program->list_records(records);
    EXPECT_EQ(records, (ClassRecordList{{1u, "A"}, {0u, "B"}}));
}

// A method calls native code that calls a plain function of the program, which fails: the function ran
// without the method's object, and the method still has it afterwards.
TEST(ScriptProgram, PlainFunctionsRunOutsideTheClassContextWhichComesBackAfterAnError) {
    NativeLibrary library;
    // The native function captures this pointer by reference. It is filled in once the program
    // exists, which is early enough because the declaration section only imports the function and
    // does not call it.
    ScriptVM* running = nullptr;
    std::string inner_error;
    library.set("native", TestFunctionClass::make([&](const ArgList&) {
                    // The inner error is caught here, inside the native call, so the method that
                    // made the call carries on normally.
                    inner_error = vm_error_text([&] { running->get_member("plain").call({}); });
                    return ScriptValue();
                }));
    BytecodeAssembler code;
    const auto method = code.new_label();
    const auto plain = code.new_label();
    code.name(Opcode::import, "native");
    code.name(Opcode::class_, "C").name(Opcode::object, "a").function(method, "m").op(Opcode::end_class);
    code.function(plain, "plain").op(Opcode::return_);
    // The method stores 5 in member 0, calls global 0 (the import) without arguments, drops the
    // result and returns member 0. Getting 5 back shows that its object was current again after
    // the failed inner call.
    code.place(method).u8(Opcode::ref_member, 0).number(5).op(Opcode::assign);
    code.u16(Opcode::push_global, 0).u8(Opcode::call, 0).op(Opcode::pop);
    code.u8(Opcode::push_member, 0).op(Opcode::return_);
    // push_this needs a current object, so this body fails when run as a plain function, even
    // though a method is further up the call stack.
    code.place(plain).op(Opcode::push_this).op(Opcode::return_);
    const AssembledProgram program = run_assembled(code, &library);
    running = program.vm.get();

    const ScriptValue object = program->get_member("C").call({});
    EXPECT_EQ(object.get_member("m", true).call({}).to_string(), "5");
    EXPECT_EQ(inner_error, "Script error: no current object");
    // Once the outer call has returned, no class context may be left behind.
    EXPECT_EQ(program->current_class(), nullptr);
}

}  // namespace
}  // namespace kst::script::testing

namespace kst::script::testing {
namespace {

// Whoever owns a program asks running() before destroying it; destroying it anyway stops the process instead
// of letting the running body go on with freed state.
TEST(ScriptProgramDeathTest, DestroyingARunningProgramStopsTheProcess) {
    // The threadsafe style starts the test binary anew for the dying statement instead of
    // continuing in a plain fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            NativeLibrary library;
            AssembledProgram* program = nullptr;
            library.set("release_me", TestFunctionClass::make([&](const ArgList&) {
                            // By now f is executing and has called this function, so the machine
                            // counts as running; the check before call_function shows the opposite
                            // state.
                            EXPECT_TRUE(program->vm->running());
                            // Destroys the machine whose body f is still on the call stack. The
                            // process must stop here with the expected message, so the return
                            // below is not reached.
                            program->vm.reset();
                            return ScriptValue();
                        }));
            BytecodeAssembler code;
            const auto body = code.new_label();
            code.name(Opcode::import, "release_me").function(body, "f").op(Opcode::return_);
            code.place(body).u16(Opcode::push_global, 0).u8(Opcode::call, 0).op(Opcode::return_);
            AssembledProgram made = run_assembled(code, &library);
            program = &made;
            EXPECT_FALSE(made->running());
            made->call_function("f", {});
        },
        "destroyed while it was running");
}

}  // namespace
}  // namespace kst::script::testing
