// Cost of the bytecode check on code built to make a careless check slow, at growing sizes. The growth that
// Google Benchmark fits (the "_BigO" line, with its RMS) shows whether the cost keeps in proportion to the code.
//   SharedBody: half the code is 10-byte function records that all name one body, half that body (push/pop).
//   FallingLocals: one long loop body reached again by 255 branches, each with one local fewer.
//   StraightBody: one body of push/pop pairs, the plain case (run with --benchmark_filter to see its memory).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "script/bytecode/bytecode_check.h"
#include "script/bytecode/opcodes.h"
#include "script/bytecode/operand_codec.h"

namespace {

using kst::script::Opcode;

void op(std::vector<uint8_t>& code, Opcode opcode) { code.push_back(static_cast<uint8_t>(opcode)); }

// A function record named "f" whose body offset is filled in later; returns where that offset goes.
size_t function_record(std::vector<uint8_t>& code) {
    op(code, Opcode::function);
    const size_t offset_at = code.size();
    kst::script::append_u32(code, 0);
    kst::script::append_name_operand(code, "f");
    return offset_at;
}

void push_pop_pairs(std::vector<uint8_t>& code, size_t bytes) {
    for (size_t i = 0; i < bytes / 2; ++i) {
        op(code, Opcode::push_true);
        op(code, Opcode::pop);
    }
}

std::vector<uint8_t> shared_body_code(size_t bytes) {
    std::vector<uint8_t> code;
    std::vector<size_t> offsets_at;
    while (code.size() < bytes / 2) offsets_at.push_back(function_record(code));
    op(code, Opcode::return_);
    const auto body = static_cast<uint32_t>(code.size());
    for (size_t at : offsets_at) kst::script::store_u32(code.data() + at, body);
    push_pop_pairs(code, bytes - code.size() - 1);
    op(code, Opcode::return_);
    return code;
}

std::vector<uint8_t> falling_locals_code(size_t bytes) {
    std::vector<uint8_t> code;
    const size_t offset_at = function_record(code);
    op(code, Opcode::return_);
    kst::script::store_u32(code.data() + offset_at, static_cast<uint32_t>(code.size()));
    op(code, Opcode::resize);
    code.push_back(255);
    const auto loop = static_cast<uint32_t>(code.size());
    constexpr size_t branch_bytes = 13;
    push_pop_pairs(code, bytes - code.size() - 255 * branch_bytes - 1);
    // Each step lowers the locals and goes back to the loop before the walk reaches the next step.
    for (int locals = 254; locals >= 0; --locals) {
        op(code, Opcode::resize);
        code.push_back(static_cast<uint8_t>(locals));
        op(code, Opcode::push_true);
        op(code, Opcode::brif);
        kst::script::append_u32(code, static_cast<uint32_t>(code.size() + 4 + 5));
        op(code, Opcode::bra);
        kst::script::append_u32(code, loop);
    }
    op(code, Opcode::return_);
    return code;
}

std::vector<uint8_t> straight_body_code(size_t bytes) {
    std::vector<uint8_t> code;
    const size_t offset_at = function_record(code);
    op(code, Opcode::return_);
    kst::script::store_u32(code.data() + offset_at, static_cast<uint32_t>(code.size()));
    push_pop_pairs(code, bytes - code.size() - 1);
    op(code, Opcode::return_);
    return code;
}

template <std::vector<uint8_t> (*make)(size_t)>
void BM_Check(benchmark::State& state) {
    const std::vector<uint8_t> code = make(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        const kst::script::BytecodeCheckResult result = kst::script::check_bytecode(code);
        if (!result.passed) state.SkipWithError(result.problem.c_str());
        benchmark::DoNotOptimize(result.passed);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(code.size()));
    state.SetComplexityN(int64_t(code.size()));
}

}  // namespace

BENCHMARK(BM_Check<shared_body_code>)
    ->Name("SharedBody")
    ->Arg(120 << 10)
    ->Arg(306 << 10)
    ->Arg(616 << 10)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
BENCHMARK(BM_Check<falling_locals_code>)
    ->Name("FallingLocals")
    ->Arg(512 << 10)
    ->Arg(1 << 20)
    ->Arg(2 << 20)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
BENCHMARK(BM_Check<straight_body_code>)->Name("StraightBody")->Arg(64 << 20)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
