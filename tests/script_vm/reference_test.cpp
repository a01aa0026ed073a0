#include <string>

#include <gtest/gtest.h>

#include "script/vm/scripted_class.h"
#include "script/vm/vm_error.h"
#include "tests/script/script_test_support.h"
#include "vm_test_support.h"

namespace kst::script::testing {
namespace {

// f(x): its one local holds x; the body pushes a reference to it and converts it as the caller asks.
AssembledProgram local_reference_program() {
    BytecodeAssembler code;
    const auto text = code.new_label();
    const auto number = code.new_label();
    const auto truth = code.new_label();
    const auto self = code.new_label();
    code.function(text, "text").function(number, "number").function(truth, "truth").function(self, "self_assign");
    code.op(Opcode::return_);
    code.place(text).u8(Opcode::resize, 1).u8(Opcode::ref_local, 0).op(Opcode::cnv_string).op(Opcode::return_);
    code.place(number).u8(Opcode::resize, 1).u8(Opcode::ref_local, 0).op(Opcode::cnv_number).op(Opcode::return_);
    code.place(truth).u8(Opcode::resize, 1).u8(Opcode::ref_local, 0).op(Opcode::cnv_boolean).op(Opcode::return_);
    // x := x, then x is returned.
    code.place(self).u8(Opcode::resize, 1).u8(Opcode::ref_local, 0).u8(Opcode::push_local, 0).op(Opcode::assign);
    code.u8(Opcode::push_local, 0).op(Opcode::return_);
    return run_assembled(code);
}

TEST(ReferenceValues, ConvertAsReferencesWhateverThePlaceHolds) {
    const AssembledProgram program = local_reference_program();
    EXPECT_EQ(program->call_function("text", {num(2)}).to_string(), "&<number>");
    EXPECT_EQ(program->call_function("number", {num(2)}).to_string(), "-1");
    EXPECT_EQ(program->call_function("truth", {boolean(false)}).to_string(), "true");
}

TEST(ReferenceValues, AssigningThePlacesOwnValueKeepsItHeld) {
    const AssembledProgram program = local_reference_program();
    CountingClass& counted = *CountingClass::instance();
    const ScriptValue value(&counted, 9);
    const int32_t held = counted.counts[9];
    const ScriptValue back = program->call_function("self_assign", {value});
    EXPECT_EQ(back.cls(), &counted);
    EXPECT_EQ(counted.counts[9], held + 1);
}

// class C { object a; keep_in(other) passes a reference to its member a to other.store, which takes its text
// and assigns 9 through it while other is the current object; read() gives a. }
TEST(ReferenceValues, AMemberReferenceAddressesTheObjectCurrentWhenItIsUsed) {
    BytecodeAssembler code;
    const auto keep_in = code.new_label();
    const auto store = code.new_label();
    const auto read = code.new_label();
    code.name(Opcode::class_, "C").name(Opcode::object, "a").function(keep_in, "keep_in").function(store, "store");
    code.function(read, "read").op(Opcode::end_class).op(Opcode::return_);
    code.place(keep_in).u8(Opcode::resize, 1).u8(Opcode::ref_member, 0).op(Opcode::param);
    code.u8(Opcode::push_local, 0).name(Opcode::member, "store").u8(Opcode::call, 1).op(Opcode::return_);
    code.place(store).u8(Opcode::resize, 1).u8(Opcode::push_local, 0).op(Opcode::cnv_string);
    code.u8(Opcode::push_local, 0).number(9).op(Opcode::assign).op(Opcode::return_);
    code.place(read).u8(Opcode::push_member, 0).op(Opcode::return_);
    const AssembledProgram program = run_assembled(code);

    const ScriptValue factory = program->get_member("C");
    const ScriptValue mine = factory.call({num(1), num(2)});
    const ScriptValue other = factory.call({});
    EXPECT_TRUE(mine.get_member("read", true).call({}).is_void());
    // The reference's text names the class and what the member held when it was used.
    EXPECT_EQ(mine.get_member("keep_in", true).call({other}).to_string(), "&C.<void>");
    EXPECT_TRUE(mine.get_member("read", true).call({}).is_void());
    EXPECT_EQ(other.get_member("read", true).call({}).to_string(), "9");
}

// Code that did not come from the compiler can store a reference in the very place it names. Reading such a
// place's text, or reading through the reference, stops with a script error instead of recursing without end.
TEST(ReferenceValues, APlaceHoldingAReferenceToItselfGivesAScriptError) {
    BytecodeAssembler code;
    const auto global_text = code.new_label();
    const auto global_deref = code.new_label();
    const auto local_text = code.new_label();
    const auto local_deref = code.new_label();
    const auto member_text = code.new_label();
    code.name(Opcode::object, "g").function(global_text, "global_text").function(global_deref, "global_deref");
    code.function(local_text, "local_text").function(local_deref, "local_deref");
    code.name(Opcode::class_, "C").name(Opcode::object, "a").function(member_text, "member_text");
    code.op(Opcode::end_class).op(Opcode::return_);
    code.place(global_text).u16(Opcode::ref_global, 0).u16(Opcode::ref_global, 0).op(Opcode::assign);
    code.u16(Opcode::push_global, 0).op(Opcode::cnv_string).op(Opcode::return_);
    code.place(global_deref).u16(Opcode::ref_global, 0).u16(Opcode::ref_global, 0).op(Opcode::assign);
    code.u16(Opcode::ref_global, 0).op(Opcode::deref).op(Opcode::return_);
    code.place(local_text).u8(Opcode::resize, 1).u8(Opcode::ref_local, 0).u8(Opcode::ref_local, 0);
    code.op(Opcode::assign).u8(Opcode::push_local, 0).op(Opcode::cnv_string).op(Opcode::return_);
    code.place(local_deref).u8(Opcode::resize, 1).u8(Opcode::ref_local, 0).u8(Opcode::ref_local, 0);
    code.op(Opcode::assign).u8(Opcode::ref_local, 0).op(Opcode::deref).op(Opcode::return_);
    code.place(member_text).u8(Opcode::ref_member, 0).u8(Opcode::ref_member, 0).op(Opcode::assign);
    code.u8(Opcode::push_member, 0).op(Opcode::cnv_string).op(Opcode::return_);
    const AssembledProgram program = run_assembled(code);

    for (const char* function : {"global_text", "global_deref", "local_text", "local_deref"}) {
        EXPECT_THROW(program->call_function(function, {}), VMError) << function;
    }
    const ScriptValue object = program->get_member("C").call({});
    EXPECT_THROW(object.get_member("member_text", true).call({}), VMError);
}

}  // namespace
}  // namespace kst::script::testing
