/*
 * Assembles small bytecode programs by hand, runs them and compares the result or the error with
 * what the instructions should give. Most programs come from program_with_function, which wraps a
 * body in a global function f; two tables of such bodies go through one parameterized test. The
 * interpreter's state is shared between programs: a test that lowers the fuel does so after
 * building its program and sets it back to UINT64_MAX, and several tests clear the call sites that
 * an error leaves.
 */
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "script/builtin_classes.h"
#include "script/bytecode/operand_codec.h"
#include "script/script_errors.h"
#include "script/vm/value_stacks.h"
#include "script/vm/vm_error.h"
#include "tests/script/script_test_support.h"
#include "vm_test_support.h"

namespace kst::script::testing {
namespace {

using Body = std::function<void(BytecodeAssembler&)>;

// A program with the global function "f" whose body the caller writes.
AssembledProgram program_with_function(const Body& body, Library* library = nullptr,
                                       const std::vector<std::string>& imports = {}) {
    // Lays out the declaration section first: the imports, the declaration of f, then return_.
    // Globals are numbered in that order, so f is global 0 without imports, and with one import
    // that import is global 0.
    BytecodeAssembler code;
    const BytecodeAssembler::Label f = code.new_label();
    for (const std::string& name : imports) code.name(Opcode::import, name);
    // The label is declared before its place is known. The return_ ends the declaration section,
    // so running the program does not fall through into the body.
    code.function(f, "f").op(Opcode::return_);
    code.place(f);
    // Nothing is added after the body, so it has to end with its own return_ and its last byte is
    // the last byte of the program.
    body(code);
    return run_assembled(code, library);
}

// Gives the text of a VMError. Any other exception passes through and fails the test, and an
// action that ends normally gives a text that matches no expected error.
std::string vm_error_text(const std::function<void()>& action) {
    try {
        action();
    } catch (const VMError& error) {
        return error.what();
    }
    return "(no error)";
}

// One row: the body of f, including its return_, and the text that to_string gives for the value f
// returns. A void result is the empty text.
struct OpcodeCase {
    const char* name;
    Body body;
    const char* result;
};

void PrintTo(const OpcodeCase& row, std::ostream* out) { *out << row.name; }

// Shared by both tables. GoogleTest accepts only letters, digits and underscores here, and the
// names within one table must differ.
std::string case_name(const ::testing::TestParamInfo<OpcodeCase>& info) { return info.param.name; }

class OpcodeSemantics : public ::testing::TestWithParam<OpcodeCase> {};

// Each row gets a program of its own, so no global or rewritten operand carries over from one row
// to the next.
TEST_P(OpcodeSemantics, GivesItsResult) {
    const AssembledProgram program = program_with_function(GetParam().body);
    EXPECT_EQ(program->call_function("f", {}).to_string(), GetParam().result);
}

// The first number is pushed first and so becomes the left operand: 5, 7 and sub give -2. The
// values are captured by copy because the body is run long after this function has returned.
Body on_numbers(float a, float b, Opcode op) {
    return [=](BytecodeAssembler& code) { code.number(a).number(b).op(op).op(Opcode::return_); };
}

// Captures the pointers, not the characters, so the texts must outlive the table; string literals
// do.
Body on_strings(const char* a, const char* b, Opcode op) {
    return [=](BytecodeAssembler& code) { code.string(a).string(b).op(op).op(Opcode::return_); };
}

// Rows that differ by one detail belong together: add joins two texts where add_number first turns
// "2" and "3" into numbers and gives 5. A number and a boolean are unequal without an error,
// although 1 would convert to true.
INSTANTIATE_TEST_SUITE_P(
    Table, OpcodeSemantics,
    ::testing::Values(
        OpcodeCase{"mod_takes_the_sign_of_the_dividend", on_numbers(-7, 3, Opcode::mod), "-1"},
        OpcodeCase{"sub", on_numbers(5, 7, Opcode::sub), "-2"},
        OpcodeCase{"div", on_numbers(1, 4, Opcode::div), "0.25"},
        OpcodeCase{"le_of_equal_numbers", on_numbers(2, 2, Opcode::le), "true"},
        OpcodeCase{"ne_of_equal_numbers", on_numbers(2, 2, Opcode::ne), "false"},
        OpcodeCase{"gt", on_numbers(3, 2, Opcode::gt), "true"}, OpcodeCase{"ge", on_numbers(1, 2, Opcode::ge), "false"},
        OpcodeCase{"eq_of_equal_texts", on_strings("ab", "ab", Opcode::eq), "true"},
        OpcodeCase{"lt_of_texts", on_strings("ab", "b", Opcode::lt), "true"},
        OpcodeCase{"add_joins_texts", on_strings("ab", "cd", Opcode::add), "abcd"},
        OpcodeCase{"add_number_converts_texts", on_strings("2", "3", Opcode::add_number), "5"},
        OpcodeCase{"div_number", on_strings("3", "4", Opcode::div_number), "0.75"},
        OpcodeCase{
            "eq_of_different_classes",
            [](BytecodeAssembler& code) { code.number(1).op(Opcode::push_true).op(Opcode::eq).op(Opcode::return_); },
            "false"},
        OpcodeCase{"drop_is_pop",
                   [](BytecodeAssembler& code) {
                       // The stack goes 1, then 1 2, drop leaves 1, then 1 3, and pop leaves 1
                       // again. If either instruction removed nothing, the result would still be
                       // 1, as the lowest value is returned, but removing one too many would
                       // change it.
                       code.number(1).number(2).op(Opcode::drop).number(3).op(Opcode::pop).op(Opcode::return_);
                   },
                   "1"},
        OpcodeCase{"negate_and_conversions",
                   [](BytecodeAssembler& code) {
                       // The text "4" becomes the number -4 through negate, then the text "-4",
                       // then a number again.
                       code.string("4").op(Opcode::negate).op(Opcode::cnv_string).op(Opcode::cnv_number);
                       code.op(Opcode::return_);
                   },
                   "-4"},
        OpcodeCase{"cnv_boolean",
                   [](BytecodeAssembler& code) { code.number(0).op(Opcode::cnv_boolean).op(Opcode::return_); },
                   "false"},
        OpcodeCase{"nothing_returned_is_void", [](BytecodeAssembler& code) { code.op(Opcode::return_); }, ""},
        OpcodeCase{"empty_string_constant",
                   [](BytecodeAssembler& code) { code.string("").string("x").op(Opcode::add).op(Opcode::return_); },
                   "x"},
        OpcodeCase{"branches",
                   [](BytecodeAssembler& code) {
                       // Neither condition holds for its branch: brif sees false and brifn sees
                       // true. The code therefore falls through to "taken" and bra jumps over
                       // "skipped"; a branch taken wrongly would return "skipped".
                       const auto skip = code.new_label();
                       const auto end = code.new_label();
                       code.op(Opcode::push_false).branch(Opcode::brif, skip);
                       code.op(Opcode::push_true).branch(Opcode::brifn, skip);
                       code.string("taken").branch(Opcode::bra, end);
                       code.place(skip).string("skipped");
                       code.place(end).op(Opcode::return_);
                   },
                   "taken"},
        OpcodeCase{"locals_by_reference",
                   [](BytecodeAssembler& code) {
                       // The reference is pushed before the value, and assign stores the 6 through
                       // it. The slot is then read once through a reference and once directly, and
                       // 6 * 6 gives 36.
                       code.u8(Opcode::resize, 1).u8(Opcode::ref_local, 0).number(6).op(Opcode::assign);
                       code.u8(Opcode::ref_local, 0).op(Opcode::deref).u8(Opcode::push_local, 0).op(Opcode::mul);
                       code.op(Opcode::return_);
                   },
                   "36"}),
    case_name);

// The dispatch loop runs some runs of instructions at once (the fused paths): a number constant as the right
// operand of an operation, a comparison deciding the branch after it, and "s := s <op> c" on a local. Each run
// must give what its instructions give one by one, and only a number as the left operand takes the fused path.

// Writes a value on the operand stack.
using Value = std::function<void(BytecodeAssembler&)>;

Value number_value(float value) {
    return [=](BytecodeAssembler& code) { code.number(value); };
}

Value string_value(const char* text) {
    // Only the pointer is kept, so the text must live until the body has been assembled.
    return [=](BytecodeAssembler& code) { code.string(text); };
}

// Local 0 set to the value.
void set_local(BytecodeAssembler& code, const Value& value) {
    // The slot must exist before ref_local names it, so resize comes first. It sets the number of
    // locals to 1, so a body that needs more slots makes them itself.
    code.u8(Opcode::resize, 1).u8(Opcode::ref_local, 0);
    value(code);
    // Takes both the reference and the value off the stack. Anything left there would become the
    // function's result, because the lowest value is what f returns.
    code.op(Opcode::assign);
}

// ref_local 0 | push_local 0 | push_number c | op | assign, then local 0 is the result.
Body local_update(const Value& local, Opcode op, float constant) {
    // With a local of 7, sub and 2, the slot becomes 5, and reading it afterwards shows that the
    // result was stored and not just computed. With the text "ab", mul and 3, it becomes "ababab".
    return [=](BytecodeAssembler& code) {
        set_local(code, local);
        // The reference lies below the operands while they are combined, so it is still there for
        // assign. Both slot numbers are 0, which is what makes this an update of one local.
        code.u8(Opcode::ref_local, 0).u8(Opcode::push_local, 0).number(constant).op(op).op(Opcode::assign);
        code.u8(Opcode::push_local, 0).op(Opcode::return_);
    };
}

// push_local 0 | push_number c | op.
Body constant_after_local(const Value& local, Opcode op, float constant) {
    return [=](BytecodeAssembler& code) {
        // The local is not written again, so the result shows the operation alone: 7 sub 2 gives
        // 5.
        set_local(code, local);
        code.u8(Opcode::push_local, 0).number(constant).op(op).op(Opcode::return_);
    };
}

// The left operand on the operand stack, then push_number c | op.
Body constant_after_stack(const Value& left, Opcode op, float constant) {
    return [=](BytecodeAssembler& code) {
        left(code);
        code.number(constant).op(op).op(Opcode::return_);
    };
}

// The comparison's code, then the branch; its result names the way taken: "taken", "not taken", or "went on" by
// a bra that follows the branch when with_bra.
Body branch_on(const Body& comparison, Opcode branch, bool with_bra = false) {
    // The comparison must leave exactly its truth value on the stack and must not return. The
    // three ways end in three different texts, so a wrong jump target shows as well as a wrong
    // condition.
    return [=](BytecodeAssembler& code) {
        const auto taken = code.new_label();
        const auto went_on = code.new_label();
        comparison(code);
        code.branch(branch, taken);
        // Stands directly after the conditional branch. If it were passed over, the result would
        // be "not taken" instead of "went on".
        if (with_bra) code.branch(Opcode::bra, went_on);
        code.string("not taken").op(Opcode::return_);
        code.place(taken).string("taken").op(Opcode::return_);
        // The label is placed in both forms, but without the bra nothing jumps here and the
        // return_ before it keeps the code from being reached.
        code.place(went_on).string("went on").op(Opcode::return_);
    };
}

// Compares two numbers on the stack; the cnv_number keeps the constant apart from the comparison, so that the
// comparison itself decides the branch.
Body compare(float a, float b, Opcode op) {
    // Unlike the bodies above, this leaves its truth value on the stack and has no return_, so
    // that a branch can follow. The same holds for the two helpers below.
    return [=](BytecodeAssembler& code) { code.number(a).number(b).op(Opcode::cnv_number).op(op); };
}

Body compare_to_constant(const Value& left, Opcode op, float constant) {
    return [=](BytecodeAssembler& code) {
        // No conversion stands between the constant and the comparison here, so constant,
        // comparison and branch follow one another directly.
        left(code);
        code.number(constant).op(op);
    };
}

Body compare_local_to_constant(const Value& local, Opcode op, float constant) {
    return [=](BytecodeAssembler& code) {
        // Sets the local first, then compares it with the constant; the setup leaves nothing on
        // the stack below the truth value.
        set_local(code, local);
        code.u8(Opcode::push_local, 0).number(constant).op(op);
    };
}

// The text rows have the same instruction shapes as the number rows but must get the behaviour of
// texts: "ab" add 1 gives "ab1", and "1" eq 1 is false. For the branches, 2 le 1 is false, so
// brifn is taken, while 1 eq 1 is true, so brifn is not taken and the bra leads to "went on".
INSTANTIATE_TEST_SUITE_P(
    FusedPaths, OpcodeSemantics,
    ::testing::Values(
        OpcodeCase{"local_update_add", local_update(number_value(7), Opcode::add, 2), "9"},
        OpcodeCase{"local_update_sub", local_update(number_value(7), Opcode::sub, 2), "5"},
        OpcodeCase{"local_update_mul", local_update(number_value(7), Opcode::mul, 2), "14"},
        OpcodeCase{"local_update_div", local_update(number_value(7), Opcode::div, 2), "3.5"},
        OpcodeCase{"local_update_mod", local_update(number_value(-7), Opcode::mod, 2), "-1"},
        OpcodeCase{"local_update_of_a_string_add", local_update(string_value("ab"), Opcode::add, 1), "ab1"},
        OpcodeCase{"local_update_of_a_string_mul", local_update(string_value("ab"), Opcode::mul, 3), "ababab"},
        OpcodeCase{"local_update_from_another_local",
                   [](BytecodeAssembler& code) {
                       // s := t + 1 has the run's shape but two slots.
                       code.u8(Opcode::resize, 2).u8(Opcode::ref_local, 0).number(7).op(Opcode::assign);
                       // Slot 1 holds 10 and slot 0 holds 7, so the right answer is 10 + 1 = 11.
                       // Taking the run for an update of slot 0 would give 7 + 1 = 8.
                       code.u8(Opcode::ref_local, 1).number(10).op(Opcode::assign);
                       code.u8(Opcode::ref_local, 0).u8(Opcode::push_local, 1).number(1).op(Opcode::add);
                       code.op(Opcode::assign).u8(Opcode::push_local, 0).op(Opcode::return_);
                   },
                   "11"},
        OpcodeCase{"local_update_with_a_comparison",
                   [](BytecodeAssembler& code) {
                       // Not an update: the comparison's result is assigned.
                       set_local(code, number_value(7));
                       // 7 lt 9 stores true in the slot that held a number, so the local changes
                       // its type.
                       code.u8(Opcode::ref_local, 0).u8(Opcode::push_local, 0).number(9).op(Opcode::lt);
                       code.op(Opcode::assign).u8(Opcode::push_local, 0).op(Opcode::return_);
                   },
                   "true"},
        OpcodeCase{"constant_after_local_sub", constant_after_local(number_value(7), Opcode::sub, 2), "5"},
        OpcodeCase{"constant_after_local_mod", constant_after_local(number_value(7), Opcode::mod, 4), "3"},
        OpcodeCase{"constant_after_local_ge", constant_after_local(number_value(7), Opcode::ge, 7), "true"},
        OpcodeCase{"constant_after_local_string_add", constant_after_local(string_value("ab"), Opcode::add, 1), "ab1"},
        OpcodeCase{"constant_after_local_string_eq", constant_after_local(string_value("1"), Opcode::eq, 1), "false"},
        OpcodeCase{"constant_after_stack_div", constant_after_stack(number_value(1), Opcode::div, 4), "0.25"},
        OpcodeCase{"constant_after_stack_ne", constant_after_stack(number_value(2), Opcode::ne, 2), "false"},
        OpcodeCase{"constant_after_stack_string_mul", constant_after_stack(string_value("ab"), Opcode::mul, 2), "abab"},
        OpcodeCase{"comparison_brif_taken", branch_on(compare(1, 2, Opcode::lt), Opcode::brif), "taken"},
        OpcodeCase{"comparison_brif_not_taken", branch_on(compare(2, 1, Opcode::lt), Opcode::brif), "not taken"},
        OpcodeCase{"comparison_brif_not_taken_goes_on_by_bra", branch_on(compare(2, 1, Opcode::lt), Opcode::brif, true),
                   "went on"},
        OpcodeCase{"comparison_brifn_taken", branch_on(compare(2, 1, Opcode::le), Opcode::brifn, true), "taken"},
        OpcodeCase{"comparison_brifn_not_taken_goes_on_by_bra",
                   branch_on(compare(1, 1, Opcode::eq), Opcode::brifn, true), "went on"},
        OpcodeCase{
            "comparison_of_strings_brif",
            branch_on([](BytecodeAssembler& code) { code.string("a").string("b").op(Opcode::gt); }, Opcode::brif),
            "not taken"},
        OpcodeCase{"constant_after_stack_decides_the_branch",
                   branch_on(compare_to_constant(number_value(7), Opcode::lt, 9), Opcode::brif), "taken"},
        OpcodeCase{"constant_after_stack_string_decides_the_branch",
                   branch_on(compare_to_constant(string_value("7"), Opcode::eq, 7), Opcode::brifn, true), "taken"},
        OpcodeCase{"constant_after_local_decides_the_branch",
                   branch_on(compare_local_to_constant(number_value(7), Opcode::gt, 9), Opcode::brif, true), "went on"},
        OpcodeCase{"constant_after_local_string_decides_the_branch",
                   branch_on(compare_local_to_constant(string_value("ab"), Opcode::ne, 1), Opcode::brifn),
                   "not taken"}),
    case_name);

// Each backward branch of a loop spends fuel, also when a fused path takes it.
TEST(Interpreter, FusedBranchesSpendFuel) {
    // None of these loops can end by itself, so the call returns only because the fuel runs out. A
    // branch that spent nothing would hang the test.
    const std::vector<std::pair<const char*, Body>> loops = {
        {"comparison_brif",
         [](BytecodeAssembler& code) {
             const auto loop = code.new_label();
             code.place(loop);
             // 1 lt 2 holds in every round, so brif always jumps back.
             compare(1, 2, Opcode::lt)(code);
             code.branch(Opcode::brif, loop).op(Opcode::return_);
         }},
        {"comparison_brifn_then_bra",
         [](BytecodeAssembler& code) {
             const auto loop = code.new_label();
             const auto out = code.new_label();
             code.place(loop);
             // The comparison holds, so brifn never leaves the loop, and the backward jump is made
             // by the bra after it. This is the case where one fused step covers two branches.
             compare(1, 2, Opcode::lt)(code);
             code.branch(Opcode::brifn, out).branch(Opcode::bra, loop).place(out).op(Opcode::return_);
         }},
        {"constant_brif",
         [](BytecodeAssembler& code) {
             const auto loop = code.new_label();
             // Stands before the label, so the local starts at 0 once and is not reset in each
             // round.
             set_local(code, number_value(0));
             code.place(loop).u8(Opcode::ref_local, 0).u8(Opcode::push_local, 0).number(1).op(Opcode::add);
             // The local only counts up from 0, so it stays above -1 and the branch back is always
             // taken.
             code.op(Opcode::assign).u8(Opcode::push_local, 0).number(-1).op(Opcode::gt);
             code.branch(Opcode::brif, loop).op(Opcode::return_);
         }},
    };
    for (const auto& [name, loop] : loops) {
        const AssembledProgram program = program_with_function(loop);
        // Lowered only after the program was built, so the declaration section spends none of the
        // 1000.
        interpreter_state().fuel = 1000;
        EXPECT_EQ(vm_error_text([&] { program->call_function("f", {}); }), "Script error: out of fuel") << name;
        // The state outlives this program; without the reset, the next program would start with no
        // fuel.
        interpreter_state().fuel = UINT64_MAX;
    }
}

TEST(Interpreter, ModIsTheFloatingPointRemainder) {
    const auto remainder = [](float a, float b) {
        // Builds a new program for every pair. The number is read within the same expression,
        // while the temporary program still exists.
        return program_with_function(on_numbers(a, b, Opcode::mod))->call_function("f", {}).to_number();
    };
    // A NaN is unequal to itself, so it cannot be checked by comparing values.
    EXPECT_TRUE(std::isnan(remainder(5, 0)));
    EXPECT_EQ(remainder(7.5f, 2), 1.5f);
    // The sign follows the dividend, not the divisor: -7 is 2 * -3 - 1.
    EXPECT_EQ(remainder(-7, -3), -1.0f);
    // 1e30 lies far outside the range of a 64-bit integer, so a shortcut through whole numbers
    // would give a wrong remainder here.
    EXPECT_EQ(remainder(1e30f, 7), std::fmod(1e30f, 7.0f));
    // A whole remainder of zero keeps the dividend's sign, as fmod gives it.
    EXPECT_TRUE(std::signbit(remainder(-6, 3)));
    // Zero and negative zero compare equal, so only the sign bit can tell them apart.
    EXPECT_FALSE(std::signbit(remainder(6, -3)));
}

// Multiplication remembers which side's class was asked.
class SidedClass final : public ScriptClass {
public:
    // The result names the other operand, so the text shows both which class was asked and what it
    // was given.
    ScriptValue multiply(uint32_t, ScriptValue right) override { return str("sided*" + right.to_string()); }
    std::string type_name(uint32_t) override { return "<sided>"; }
};
// Lives as long as the test program, so values that point to it never outlive it.
SidedClass sided_class;

// For 2 * v the class of v is asked although v is the right operand, and it receives the 2 as its
// argument, which gives "sided*2".
TEST(Interpreter, NumberOnTheLeftOfMulLetsTheRightClassMultiply) {
    NativeLibrary library;
    library.set("v", ScriptValue(&sided_class, 0));
    // The import is declared before f, so v is global 0.
    const AssembledProgram left = program_with_function(
        [](BytecodeAssembler& code) { code.number(2).u16(Opcode::push_global, 0).op(Opcode::mul).op(Opcode::return_); },
        &library, {"v"});
    EXPECT_EQ(left->call_function("f", {}).to_string(), "sided*2");
}

TEST(Interpreter, InvalidOpcodeStopsJustPastIt) {
    // Tries two byte values that name no instruction, one of them the largest a byte can hold.
    for (const uint8_t op : {uint8_t{48}, uint8_t{255}}) {
        // The bad byte is the whole body and so the last byte of the code. The position just past
        // it is therefore the end of the code.
        const AssembledProgram program = program_with_function([op](BytecodeAssembler& code) { code.byte(op); });
        // Stays null when no error is thrown, so the comparison below also fails in that case.
        const uint8_t* position = nullptr;
        try {
            program->call_function("f", {});
        } catch (const VMError& error) {
            EXPECT_STREQ(error.what(), "Internal error: Invalid opcode");
            position = error.position();
        }
        EXPECT_EQ(position, program.code.data() + program.code.size());
    }
}

// The opcode list and the dispatch loop agree: every listed opcode reaches a case of its own, whatever it then
// makes of its operands (two voids on the stack, operands of zero, a name "x", a branch to the body's end).
TEST(Interpreter, EveryListedOpcodeIsDispatched) {
    for (int value = 0; value < opcode_count; ++value) {
        const auto op = static_cast<Opcode>(value);
        // The two voids are there for instructions that take operands from the stack. Whether an
        // instruction then succeeds or fails does not matter, only that it does not end in the
        // error for an invalid opcode.
        const AssembledProgram program = program_with_function([op](BytecodeAssembler& code) {
            const auto end = code.new_label();
            code.op(Opcode::push_void).op(Opcode::push_void);
            switch (opcode_info(op).operand) {
                case OperandKind::none: code.op(op); break;
                case OperandKind::name: code.name(op, "x"); break;
                case OperandKind::string: code.string(""); break;
                case OperandKind::function: code.function(end, "x"); break;
                case OperandKind::f32: code.number(0); break;
                case OperandKind::u8: code.u8(op, 0); break;
                case OperandKind::u16: code.u16(op, 0); break;
                // The operand is a code position here, so it is given as a label that leads to the
                // final return_ instead of a plain zero.
                case OperandKind::u32: code.branch(op, end); break;
            }
            code.place(end).op(Opcode::return_);
        });
        // Stays empty when the call succeeds, which passes. All standard exceptions are caught,
        // because with such operands an instruction may fail in other ways than with a VMError.
        std::string error;
        try {
            program->call_function("f", {});
        } catch (const std::exception& failure) {
            error = failure.what();
        }
        EXPECT_NE(error, "Internal error: Invalid opcode") << opcode_info(op).mnemonic;
        // An error can leave call sites in the shared state, and they must not pile up over the
        // opcodes or stay for later tests.
        interpreter_state().call_sites.clear();
    }
}

TEST(Interpreter, BodyResultIsTheLowestValueLeftAndTheRestIsReleased) {
    CountingClass& counted = *CountingClass::instance();
    NativeLibrary library;
    library.set("c", ScriptValue(&counted, 3));
    // Read after the library has its own value, so that hold is already part of the number.
    const int32_t before = counted.counts[3];
    // Leaves two values when it returns: 5 at the bottom and the counted value above it. The 5 is
    // returned, and the other must be released; otherwise the count would be one higher than the
    // global explains.
    const AssembledProgram program = program_with_function(
        [](BytecodeAssembler& code) { code.number(5).u16(Opcode::push_global, 0).op(Opcode::return_); }, &library,
        {"c"});
    EXPECT_EQ(program->call_function("f", {}).to_string(), "5");
    EXPECT_EQ(counted.counts[3], before + 1);  // only the global holds it
}

TEST(Interpreter, MissingArgumentsAreVoidAndSurplusOnesAreReleased) {
    CountingClass& counted = *CountingClass::instance();
    const AssembledProgram program = program_with_function([](BytecodeAssembler& code) {
        // The arguments fill the first slots, and resize makes their number exactly two: it adds a
        // void slot for one argument and cuts off the third of three.
        code.u8(Opcode::resize, 2).u8(Opcode::push_local, 1).op(Opcode::cnv_string).op(Opcode::return_);
    });
    // With one argument slot 1 is void, and its conversion to a string gives the empty text.
    EXPECT_EQ(program->call_function("f", {num(1)}).to_string(), "");
    const int32_t before = counted.counts[4];
    EXPECT_EQ(program->call_function("f", {num(1), str("two"), ScriptValue(&counted, 4)}).to_string(), "two");
    // The argument list was a temporary and is gone by now, so a difference could only come from a
    // surplus argument still held on the stack.
    EXPECT_EQ(counted.counts[4], before);
}

TEST(Interpreter, ErrorOfANativeCalleeIsPlacedAtTheCallsArgumentCount) {
    NativeLibrary library;
    library.set("boom", TestFunctionClass::make([](const ArgList&) -> ScriptValue { throw KSError("boom"); }));
    // Set by the body below, which captures it by reference and runs while the program is being
    // assembled. It is the same offset in the finished code, since the body is written in place.
    uint32_t count_byte = 0;
    const AssembledProgram program = program_with_function(
        [&](BytecodeAssembler& code) {
            code.number(1).op(Opcode::param).u16(Opcode::push_global, 0);
            // size() is the offset at which the call instruction will start, and its argument
            // count is the byte after that.
            count_byte = code.size() + 1;
            code.u8(Opcode::call, 1).op(Opcode::return_);
        },
        &library, {"boom"});
    // Taken with the program already built, so the program is part of both counts and only what
    // the calls leave behind can differ.
    const MachineCounts before = MachineCounts::now();
    // The repetition makes a small loss per failed call add up, and shows that the position does
    // not drift from one call to the next.
    for (int i = 0; i < 1000; ++i) {
        interpreter_state().call_sites.clear();
        try {
            program->call_function("f", {});
            FAIL() << "no error";
        } catch (const VMError& error) {
            EXPECT_STREQ(error.what(), "boom");
            EXPECT_EQ(error.position(), program.code.data() + count_byte);
        }
    }
    EXPECT_EQ(MachineCounts::now(), before);
    interpreter_state().call_sites.clear();
}

TEST(Interpreter, RunawayRecursionAndStackOverflowStopWithAScriptError) {
    const MachineCounts before = MachineCounts::now();
    // Without imports f is global 0, so this body calls itself without arguments and never
    // returns.
    const AssembledProgram recursion = program_with_function(
        [](BytecodeAssembler& code) { code.u16(Opcode::push_global, 0).u8(Opcode::call, 0).op(Opcode::return_); });
    EXPECT_EQ(vm_error_text([&] { recursion->call_function("f", {}); }), "Script error: stack overflow");

    // Pushes argument after argument without ever making a call, so the limit on the stack has to
    // stop it, not the limit on nested calls. The fuel is not lowered here.
    const AssembledProgram params = program_with_function([](BytecodeAssembler& code) {
        const auto loop = code.new_label();
        code.place(loop).number(1).op(Opcode::param).branch(Opcode::bra, loop);
    });
    EXPECT_EQ(vm_error_text([&] { params->call_function("f", {}); }), "Script error: stack overflow");
    // The error has to unwind every nested call, so the depth is back at zero and later runs have
    // the full limit.
    EXPECT_EQ(interpreter_state().depth, 0u);
    interpreter_state().call_sites.clear();
    // Only the two stacks are compared, since both programs were built after the first count and
    // are still alive.
    EXPECT_EQ(MachineCounts::now().locals, before.locals);
    EXPECT_EQ(MachineCounts::now().operands, before.operands);
}

TEST(Interpreter, FuelBoundsALoop) {
    const AssembledProgram program = program_with_function([](BytecodeAssembler& code) {
        // The shortest endless loop: a branch to itself, with no fused run involved.
        const auto loop = code.new_label();
        code.place(loop).branch(Opcode::bra, loop);
    });
    interpreter_state().fuel = 1000;
    EXPECT_EQ(vm_error_text([&] { program->call_function("f", {}); }), "Script error: out of fuel");
    // Given back because the state is shared with the tests that follow.
    interpreter_state().fuel = UINT64_MAX;
}

// A name operand starts as text and is overwritten in the code on the first run: a zero byte,
// three bytes of the name's id with the lowest first, and the operand's length. Running the same
// bytes in a second program must give the same globals from the rewritten form.
TEST(Interpreter, NameOperandsAreRewrittenOnceAndReadTheSameAfterwards) {
    BytecodeAssembler code;
    // With its ending zero the name takes 301 bytes, a length that does not fit in the single byte
    // the rewritten form has for it.
    const std::string long_name(300, 'n');
    code.name(Opcode::object, "x").name(Opcode::object, "abcdef").u16(Opcode::push_global, 0).op(Opcode::pop);
    code.name(Opcode::object, long_name).op(Opcode::return_);
    std::vector<uint8_t> bytes = code.finish();
    // Before any run, the short name is its one character followed by zeros up to five bytes, the
    // size the rewritten form needs. Byte 0 is the opcode.
    ASSERT_EQ(std::vector<uint8_t>(bytes.begin() + 1, bytes.begin() + 6), (std::vector<uint8_t>{0x78, 0, 0, 0, 0}));
    for (int run = 0; run < 2; ++run) {
        // A new program for each round, so the second one has to take its names from the changed
        // code and not from globals that exist already.
        ScriptVM program(nullptr);
        program.run(bytes);
        EXPECT_EQ(program.globals().size(), 3u);
        const uint32_t x = idstring("x").id();
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 1, bytes.begin() + 6),
                  (std::vector<uint8_t>{0, uint8_t(x), uint8_t(x >> 8), uint8_t(x >> 16), 5}));
        // The six-character name keeps its last character and zero, with its length in byte 4.
        EXPECT_EQ(bytes[7 + 4], 7);
        EXPECT_EQ(bytes[7 + 5], 'f');
        EXPECT_EQ(bytes[7 + 6], 0);
    }
    // Too long for the rewritten form: the text stays.
    EXPECT_EQ(bytes[bytes.size() - 302], 'n');
}

}  // namespace
}  // namespace kst::script::testing
