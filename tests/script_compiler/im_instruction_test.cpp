#include "script/compiler/im_instruction.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "script/compiler/parser.h"
#include "script/compiler/scanner.h"
#include "script/compiler/semantic_value.h"

namespace kst::script {
namespace {

// A kind test seen through the base; instantiating it for the class it names checks that it answers in that
// class.
using KindTest = ImInstruction* (*)(ImInstruction&);

template <class Kind, Kind* (ImInstruction::*test)() noexcept>
ImInstruction* ask(ImInstruction& instruction) {
    return (instruction.*test)();
}

struct NamedKindTest {
    const char* name;
    KindTest test;
};

const NamedKindTest kind_tests[] = {
    {"as_bin_op", ask<ImBinOp, &ImInstruction::as_bin_op>},
    {"as_un_op", ask<ImUnOp, &ImInstruction::as_un_op>},
    {"as_command", ask<ImCommand, &ImInstruction::as_command>},
    {"as_const_number", ask<ImConstNumber, &ImInstruction::as_const_number>},
    {"as_const_string", ask<ImConstString, &ImInstruction::as_const_string>},
    {"as_const_boolean", ask<ImConstBoolean, &ImInstruction::as_const_boolean>},
    {"as_id_ref", ask<ImIDRef, &ImInstruction::as_id_ref>},
    {"as_value", ask<ImValue, &ImInstruction::as_value>},
    {"as_member", ask<ImMember, &ImInstruction::as_member>},
    {"as_call", ask<ImCall, &ImInstruction::as_call>},
    {"as_goto_cond", ask<ImGotoCond, &ImInstruction::as_goto_cond>},
    {"as_resize_local", ask<ImResizeLocal, &ImInstruction::as_resize_local>},
};

// Each kind test answers with the instruction itself for its own class and with nothing for every other one;
// a parameter resize answers none of them.
TEST(ImInstructionTest, KindTestsAnswerOnlyForTheirOwnClass) {
    const Scope global(Scope::global, nullptr);
    const FunctionRecord function;
    struct Case {
        std::unique_ptr<ImInstruction> instruction;
        const char* kind;  // the one kind test that answers, or null
    };
    Case cases[] = {
        {std::make_unique<ImBinOp>(expression_type::number, expression_type::any, BinaryOperator::add), "as_bin_op"},
        {std::make_unique<ImUnOp>(expression_type::number), "as_un_op"},
        {std::make_unique<ImCommand>(Command::pop), "as_command"},
        {std::make_unique<ImConstNumber>(1.5f), "as_const_number"},
        {std::make_unique<ImConstString>("s"), "as_const_string"},
        {std::make_unique<ImConstBoolean>(true), "as_const_boolean"},
        {std::make_unique<ImIDRef>("x", global), "as_id_ref"},
        {std::make_unique<ImValue>("x", global), "as_value"},
        {std::make_unique<ImMember>("m"), "as_member"},
        {std::make_unique<ImCall>(2), "as_call"},
        {std::make_unique<ImGotoCond>(-1, BranchKind::bra), "as_goto_cond"},
        {std::make_unique<ImResizeLocal>(global), "as_resize_local"},
        {std::make_unique<ImResizeParameters>(function), nullptr},
    };
    for (Case& instruction_case : cases) {
        ImInstruction& instruction = *instruction_case.instruction;
        for (const NamedKindTest& kind : kind_tests) {
            const bool answers = instruction_case.kind != nullptr && std::string(kind.name) == instruction_case.kind;
            EXPECT_EQ(kind.test(instruction), answers ? &instruction : nullptr)
                << kind.name << " of the instruction for " << (instruction_case.kind ? instruction_case.kind : "none");
        }
    }
}

// The operators of a function body with the static types of their operands, as "bin(left,right)" and
// "un(operand)" in order.
std::string operator_types(const std::string& body) {
    std::istringstream source("f(a, b) { " + body + " }");
    StreamScanner scanner(source, "test.ksf");
    Parser parser(scanner);
    EXPECT_TRUE(parser.parse()) << parser.errors();
    std::string types;
    for (const auto& instruction : parser.instructions()) {
        if (const ImBinOp* binary = instruction->as_bin_op()) {
            types += "bin(" + std::to_string(binary->left_type()) + "," + std::to_string(binary->right_type()) + ") ";
        } else if (const ImUnOp* unary = instruction->as_un_op()) {
            types += "un(" + std::to_string(unary->operand_type()) + ") ";
        }
    }
    return types;
}

// Type codes: 1 boolean, 2 number, 3 any, 4 string, 5 void. A condition used as an operand has become a
// boolean value by the time the operator is made.
TEST(ImInstructionTest, OperatorsKeepTheTypesOfTheirOperands) {
    const std::pair<const char*, const char*> cases[] = {
        {"a := 1 + \"s\";", "bin(2,4) "},
        {"a := b * true;", "bin(3,1) "},
        {"a := \"s\" - void;", "bin(4,5) "},
        {"a := void % (1 - 2);", "bin(2,2) bin(5,3) "},
        {"a := -\"s\";", "un(4) "},
        {"a := - -a;", "un(3) un(3) "},
        {"a := -(a and b);", "un(1) "},
        {"a := -1 / 2;", "un(2) bin(2,2) "},
        {"a := (a or b) < 2;", "bin(1,2) "},
        {"a := void = (a and b);", "bin(5,1) "},
        {"if (\"s\" <> a.x) { }", "bin(4,3) "},
        // The loop's end test compares the element with void.
        {"for (x in a) { }", "bin(3,5) "},
    };
    for (const auto& [body, types] : cases) EXPECT_EQ(operator_types(body), types) << body;
}

}  // namespace
}  // namespace kst::script
