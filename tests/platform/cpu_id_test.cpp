#include "platform/cpu_id.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(CpuidInstruction, ReportsAVendorOnThisProcessor) {
    ASSERT_TRUE(kst::platform::cpuid_available());
    const kst::platform::CpuidRegisters leaf0 = kst::platform::cpuid(0);
    EXPECT_GE(leaf0.eax, 1u);  // every x86-64 processor has leaf 1
    char vendor[13] = {};
    std::memcpy(vendor, &leaf0.ebx, 4);
    std::memcpy(vendor + 4, &leaf0.edx, 4);
    std::memcpy(vendor + 8, &leaf0.ecx, 4);
    EXPECT_EQ(std::strlen(vendor), 12u);
}

TEST(CpuidInstruction, ReportsSseOnThisProcessor) {
    // The 64-bit platform requires SSE and SSE2: leaf 1 EDX bits 25 and 26.
    const kst::platform::CpuidRegisters leaf1 = kst::platform::cpuid(1);
    EXPECT_NE(leaf1.edx & (1u << 25), 0u);
    EXPECT_NE(leaf1.edx & (1u << 26), 0u);
}

}  // namespace
