#pragma once

#include <cstdint>

namespace kst::platform {

// The four result registers of one processor identification leaf.
struct CpuidRegisters {
    uint32_t eax = 0;
    uint32_t ebx = 0;
    uint32_t ecx = 0;
    uint32_t edx = 0;
};

// Whether the processor has the identification instruction (always on x86-64).
bool cpuid_available();

// Runs the identification instruction for a leaf (sub-leaf 0); all zero where the instruction is missing.
CpuidRegisters cpuid(uint32_t leaf);

}  // namespace kst::platform
