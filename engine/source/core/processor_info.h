#pragma once

#include <cstdint>
#include <functional>

#include "platform/cpu_id.h"

namespace kst {

// What the processor identification instruction told about this processor. Zero until read.
struct CpuidResults {
    char vendor[13] = {};            // leaf 0: EBX, EDX, ECX, terminated
    char brand[49] = {};             // leaves 0x80000002..4: 48 bytes, always terminated
    uint32_t signature = 0;          // leaf 1 EAX: family in bits 8-11, model in bits 4-7
    uint32_t features = 0;           // leaf 1 EDX
    uint32_t extended_features = 0;  // leaf 0x80000001 EDX
    uint32_t l1_info[4] = {};        // leaf 0x80000005 EAX, EBX, ECX, EDX
    uint32_t l2_info[4] = {};        // leaf 0x80000006 EAX, EBX, ECX, EDX
    int32_t read_result = 0;         // what the read returned; -1 when there is no instruction
};

// Answers one leaf; an empty function stands for a processor without the instruction.
using CpuidInstruction = std::function<platform::CpuidRegisters(uint32_t leaf)>;

// Fills `results` through `instruction` and returns -1 without the instruction, 1 after a complete read, or
// the highest extended leaf when the processor has none above 0x80000000.
int32_t read_cpuid_into(CpuidResults& results, const CpuidInstruction& instruction);

// Answers a numbered query (0 to 57, see cpu_info) from a set of results; texts come back as pointers
// into `results`.
uintptr_t decode_cpu_query(const CpuidResults& results, uint32_t query);

// Reads this processor into the process-wide results and returns the read's result.
int32_t read_cpuid();

// The process-wide results, read on first use.
const CpuidResults& cpuid_results();

// Answers a query about this processor; the processor is read once, on the first query. Queries:
// 0 vendor code (1 AMD, 2 Intel, 3 Cyrix, 4 Centaur), 1 model code, 2 vendor text, 3 brand text (both as
// pointers), 4 instruction present, 5-21 feature bits 0-9 and 11-17, 22 SSE or AMD MMX extensions, 23 MMX,
// 24 FXSAVE, 25 extended 3DNow!, 26 3DNow!, 27 AMD MMX extensions, 28 SSE, 29 SSE usable,
// 30-57 AMD cache and TLB geometry.
uintptr_t cpu_info(uint32_t query);

bool cpu_has_cpuid();
bool cpu_has_fpu();
bool cpu_has_cx8();
bool cpu_has_cmov();
bool cpu_has_sse_or_mmx_ext();
bool cpu_has_mmx();
bool cpu_has_fxsr();
bool cpu_has_3dnow_ext();
bool cpu_has_3dnow();
bool cpu_has_mmx_ext();
bool cpu_has_sse();
bool cpu_sse_enabled();
const char* cpu_vendor_text();
const char* cpu_brand_text();

}  // namespace kst
