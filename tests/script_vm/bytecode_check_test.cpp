/*
 * Assembles small programs by hand and compares the static check's verdict, problem text, failing
 * offset and visit count with what each should give; none of the programs is executed. Bodies that
 * need valid surroundings are wrapped by program_with_body, while tests about declarations or
 * shared bodies assemble the whole program themselves. The tests share no state, but many rows
 * depend on the exact layout of the wrapper's declarations, so a change there can alter which
 * problem is found first.
 */
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "script/bytecode/bytecode_check.h"
#include "vm_test_support.h"

namespace kst::script::testing {
namespace {

using Writer = std::function<void(BytecodeAssembler&)>;

struct RejectedCase {
    const char* name;
    Writer write;
    const char* problem;
};

// GoogleTest finds this by argument-dependent lookup and shows the row's name in failure messages,
// where it would otherwise dump the bytes of the struct.
void PrintTo(const RejectedCase& row, std::ostream* out) { *out << row.name; }

// Declarations: a global g, class C with one member, functions f (plain) and m (a method of C); the body of f is
// the writer's, m returns at once.
std::vector<uint8_t> program_with_body(const Writer& write) {
    BytecodeAssembler code;
    const auto f = code.new_label();
    const auto m = code.new_label();
    // The declarations outside the class give the global indexes: g is 0, C is 1 and f is 2, so 3
    // is the first index out of range. The method m belongs to C and takes no global index. Adding
    // a declaration here would make the global_out_of_range row valid.
    code.name(Opcode::object, "g").name(Opcode::class_, "C").name(Opcode::object, "a").function(m, "m");
    code.op(Opcode::end_class).function(f, "f").op(Opcode::return_);
    code.place(m).op(Opcode::return_);
    // The body of f comes last so that whatever the writer leaves open runs into the end of the
    // code. With m's body after it, the falls_off_the_end and truncated-operand rows would meet
    // further bytes instead.
    code.place(f);
    write(code);
    return code.finish();
}

class RejectedBytecode : public ::testing::TestWithParam<RejectedCase> {};

TEST_P(RejectedBytecode, FailsTheCheckWithItsProblem) {
    const std::vector<uint8_t> code = program_with_body(GetParam().write);
    const BytecodeCheckResult result = check_bytecode(code);
    EXPECT_FALSE(result.passed);
    // The exact text is compared, so each row must break one rule before any other: a body that
    // also broke an earlier-detected rule would fail for the wrong reason.
    EXPECT_EQ(result.problem, GetParam().problem);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RejectedBytecode,
    ::testing::Values(RejectedCase{"invalid_opcode", [](BytecodeAssembler& c) { c.byte(48); }, "invalid opcode"},
                      RejectedCase{"truncated_operand", [](BytecodeAssembler& c) { c.op(Opcode::bra).byte(0); },
                                   "operand runs past the end of the code"},
                      RejectedCase{"unterminated_string",
                                   [](BytecodeAssembler& c) { c.op(Opcode::push_string).byte('a'); },
                                   "operand runs past the end of the code"},
                      RejectedCase{"declaration_in_a_body", [](BytecodeAssembler& c) { c.name(Opcode::object, "x"); },
                                   "declaration record inside a body"},
                      RejectedCase{"underflow", [](BytecodeAssembler& c) { c.op(Opcode::pop).op(Opcode::return_); },
                                   "operand stack underflow"},
                      RejectedCase{"binary_operator_underflow",
                                   [](BytecodeAssembler& c) { c.number(1).op(Opcode::add).op(Opcode::return_); },
                                   "operand stack underflow"},
                      RejectedCase{"global_out_of_range",
                                   [](BytecodeAssembler& c) { c.u16(Opcode::push_global, 3).op(Opcode::return_); },
                                   "global index out of range"},
                      RejectedCase{"member_in_a_plain_function",
                                   [](BytecodeAssembler& c) { c.u8(Opcode::push_member, 0).op(Opcode::return_); },
                                   "member used outside a method"},
                      RejectedCase{"this_in_a_plain_function",
                                   [](BytecodeAssembler& c) { c.op(Opcode::push_this).op(Opcode::return_); },
                                   "object used outside a method"},
                      RejectedCase{"local_before_resize",
                                   [](BytecodeAssembler& c) { c.u8(Opcode::push_local, 0).op(Opcode::return_); },
                                   "local slot out of range"},
                      RejectedCase{"local_beyond_the_fewest_a_join_brings",
                                   [](BytecodeAssembler& c) {
                                       // One path reaches the join with three locals and the other
                                       // with one. Only slots that exist on both paths count
                                       // there, so slot 2 is refused although the path with three
                                       // locals has it.
                                       const auto few = c.new_label();
                                       const auto join = c.new_label();
                                       c.op(Opcode::push_true).branch(Opcode::brif, few).u8(Opcode::resize, 3);
                                       c.branch(Opcode::bra, join).place(few).u8(Opcode::resize, 1).place(join);
                                       c.u8(Opcode::push_local, 2).op(Opcode::return_);
                                   },
                                   "local slot out of range"},
                      RejectedCase{"call_without_arguments",
                                   [](BytecodeAssembler& c) {
                                       // The callee is on the stack, but no param has set an
                                       // argument aside for the one that call announces. The
                                       // accepted program further down shows the full order:
                                       // value, param, callee, call.
                                       c.u16(Opcode::push_global, 0).u8(Opcode::call, 1).op(Opcode::return_);
                                   },
                                   "call without its arguments"},
                      RejectedCase{"resize_between_param_and_call",
                                   [](BytecodeAssembler& c) {
                                       // After param one argument is waiting for a call, and
                                       // changing the number of locals in that state is refused,
                                       // even to the zero locals that the body already has.
                                       c.number(1).op(Opcode::param).u8(Opcode::resize, 0).op(Opcode::return_);
                                   },
                                   "locals resized while call arguments wait"},
                      RejectedCase{"branch_into_an_instruction",
                                   [](BytecodeAssembler& c) {
                                       // The label lands one byte past the push_number opcode, on
                                       // the first of its four operand bytes. Read in sequence the
                                       // code is well formed, a push of a number and a return, so
                                       // the branch target is the sole thing wrong.
                                       const auto inside = c.new_label();
                                       c.branch(Opcode::bra, inside).op(Opcode::push_number).place(inside);
                                       c.byte(0).byte(0).byte(0).byte(0).op(Opcode::return_);
                                   },
                                   "branch target inside an instruction"},
                      RejectedCase{"falls_off_the_end", [](BytecodeAssembler& c) { c.op(Opcode::push_void); },
                                   "next instruction outside its body"},
                      RejectedCase{"paths_join_with_different_depths",
                                   [](BytecodeAssembler& c) {
                                       // The branch reaches the join with an empty stack, while
                                       // falling through brings the pushed number: depths 0 and 1
                                       // meet at one instruction.
                                       const auto join = c.new_label();
                                       c.op(Opcode::push_true).branch(Opcode::brif, join).number(1).place(join);
                                       c.op(Opcode::return_);
                                   },
                                   "paths join with different stacks"}),
    [](const ::testing::TestParamInfo<RejectedCase>& info) { return std::string(info.param.name); });

// These rows write the program from its first byte, without program_with_body, because the faults
// lie in the declarations themselves and valid records before them would change the state they are
// met in.
TEST(BytecodeCheck, DeclarationSectionMustBeWellFormed) {
    const std::vector<std::pair<Writer, const char*>> rows = {
        {[](BytecodeAssembler& c) { c.op(Opcode::end_class).op(Opcode::return_); },
         "end of a class that did not begin"},
        {[](BytecodeAssembler& c) { c.name(Opcode::class_, "A").name(Opcode::class_, "B"); }, "class inside a class"},
        {[](BytecodeAssembler& c) { c.name(Opcode::class_, "A").op(Opcode::return_); }, "class does not end"},
        {[](BytecodeAssembler& c) { c.name(Opcode::object, "x"); }, "declaration section does not end"},
        {[](BytecodeAssembler& c) { c.number(1).op(Opcode::return_); }, "not a declaration record"},
        {[](BytecodeAssembler& c) { c.byte(2).byte(0).byte(1).byte(0).byte(0).byte(5).op(Opcode::return_); },
         "name operand is not in its written form"},
        {[](BytecodeAssembler& c) {
             // Placed after the last byte, the label equals the size of the code, so the function
             // record names an offset where no instruction starts. The label still has to be
             // placed, since finish throws for one that is not.
             const auto nowhere = c.new_label();
             c.function(nowhere, "f").op(Opcode::return_).place(nowhere);
         },
         "body offset is no instruction start of a body"},
    };
    for (const auto& [write, problem] : rows) {
        BytecodeAssembler code;
        write(code);
        EXPECT_EQ(check_bytecode(code.finish()).problem, problem);
    }
}

TEST(BytecodeCheck, WellFormedCodePassesAndAFailureNamesTheProgram) {
    const std::vector<uint8_t> good = program_with_body([](BytecodeAssembler& c) {
        // Each round of the loop must return to its start in the state of the first entry: empty
        // stack, one local, no waiting argument. The call takes up the argument that param set
        // aside, and pop drops its result; without that pop the backward branch would join with a
        // depth of 1 against 0.
        const auto loop = c.new_label();
        const auto done = c.new_label();
        c.u8(Opcode::resize, 1).place(loop).u8(Opcode::push_local, 0).branch(Opcode::brifn, done);
        c.number(1).op(Opcode::param).u16(Opcode::push_global, 1).u8(Opcode::call, 1).op(Opcode::pop);
        c.branch(Opcode::bra, loop).place(done).op(Opcode::push_void).op(Opcode::return_);
    });
    EXPECT_TRUE(check_bytecode(good).passed);
    // A line table needs one entry per byte of code, not per instruction, and -1 is accepted as an
    // entry. The three-entry table below is too short for this program.
    EXPECT_TRUE(check_bytecode(good, std::vector<int32_t>(good.size(), -1)).passed);
    EXPECT_EQ(check_bytecode(good, std::vector<int32_t>(3, 1)).problem, "line table does not cover the code");

    // The lone pop is a one-byte instruction at the very end of the code, so the offset in the
    // message is the size less one.
    const std::vector<uint8_t> bad = program_with_body([](BytecodeAssembler& c) { c.op(Opcode::pop); });
    try {
        require_valid_bytecode("levels/intro.kxe", bad);
        FAIL() << "accepted";
    } catch (const BytecodeError& error) {
        EXPECT_EQ(std::string(error.what()), "levels/intro.kxe: invalid bytecode at offset " +
                                                 std::to_string(bad.size() - 1) + ": operand stack underflow");
    }
}

// Records may name one body many times, and many branches may bring ever fewer locals to one loop: the check
// still steps through each instruction of a body at most twice (once for the stack, once for the locals).
TEST(BytecodeCheck, VisitsEachInstructionOfABodyAtMostTwice) {
    // The shared body has 2 * 500 + 1 = 1001 instructions, so the limit is 2002 visits. Walking it
    // anew for each of the 300 records would take 300,300.
    constexpr uint32_t pairs = 500;
    BytecodeAssembler shared;
    const auto body = shared.new_label();
    for (int record = 0; record < 300; ++record) shared.function(body, "f");
    shared.op(Opcode::return_).place(body);
    for (uint32_t i = 0; i < pairs; ++i) shared.op(Opcode::push_true).op(Opcode::pop);
    shared.op(Opcode::return_);
    const BytecodeCheckResult shared_result = check_bytecode(shared.finish());
    EXPECT_TRUE(shared_result.passed) << shared_result.problem;
    EXPECT_LE(shared_result.instruction_visits, 2 * (2 * pairs + 1));

    BytecodeAssembler falling;
    const auto loop_body = falling.new_label();
    // Starts with the highest count a one-byte operand can hold, so that the loop can be
    // re-entered with 254, 253 and so on down to 0 locals, each time fewer than before.
    falling.function(loop_body, "f").op(Opcode::return_).place(loop_body).u8(Opcode::resize, 255);
    const auto loop = falling.new_label();
    falling.place(loop);
    for (uint32_t i = 0; i < pairs; ++i) falling.op(Opcode::push_true).op(Opcode::pop);
    // Each step goes back to the loop with one local fewer before the walk reaches the next step.
    for (int locals = 254; locals >= 0; --locals) {
        const auto next = falling.new_label();
        falling.u8(Opcode::resize, static_cast<uint8_t>(locals)).op(Opcode::push_true).branch(Opcode::brif, next);
        falling.branch(Opcode::bra, loop).place(next);
    }
    falling.op(Opcode::return_);
    const BytecodeCheckResult falling_result = check_bytecode(falling.finish());
    EXPECT_TRUE(falling_result.passed) << falling_result.problem;
    // The terms are the first resize, the 1000 instructions of the loop, 255 steps of four
    // instructions and the return: 2022 in all, so at most 4044 visits. Repeating the loop's 1000
    // instructions for every lower count would add about 255,000.
    EXPECT_LE(falling_result.instruction_visits, 2 * (1 + 2 * pairs + 255 * 4 + 1));
}

// A body that several records name is checked against the class of each: the members it uses must exist in
// every class whose method it is, and a plain function cannot use them.
TEST(BytecodeCheck, EveryRecordNamingABodyIsCheckedAgainstItsClass) {
    struct Row {
        // Member variables of each class; its method takes one more position.
        std::vector<int> class_members;
        bool also_plain_function;
        const char* problem;
    };
    // The body uses member position 1. A class with two or three variables has it, but one with
    // none has just position 0, its method, so a single such class among the three fails the body
    // for all. In the last row both classes are fine and the plain function is what fails it.
    const std::vector<Row> rows = {
        {{2, 3, 2}, false, ""},
        {{2, 3, 0}, false, "member position out of range"},
        {{2, 2}, true, "member used outside a method"},
    };
    for (const Row& row : rows) {
        BytecodeAssembler code;
        const auto body = code.new_label();
        for (const int members : row.class_members) {
            // Classes, members and methods repeat the same names throughout; the first row passes,
            // so the check does not ask for distinct ones.
            code.name(Opcode::class_, "C");
            for (int member = 0; member < members; ++member) code.name(Opcode::object, "a");
            code.function(body, "m").op(Opcode::end_class);
        }
        // Written after the last end_class, so this record belongs to no class and makes the body
        // that of a plain function too.
        if (row.also_plain_function) code.function(body, "f");
        code.op(Opcode::return_).place(body);
        // Taken just before the member instruction is written, this is the offset of its opcode,
        // which is where a failure must be reported, rather than at the record that brought the
        // unsuitable class.
        const uint32_t use = code.size();
        code.u8(Opcode::push_member, 1).op(Opcode::pop).op(Opcode::push_void).op(Opcode::return_);
        const BytecodeCheckResult result = check_bytecode(code.finish());
        EXPECT_EQ(result.problem, row.problem);
        if (!result.passed) {
            EXPECT_EQ(result.offset, use);
        }
    }
}

}  // namespace
}  // namespace kst::script::testing
