/*
 * Checks how processor identification data is read and how numbered queries are answered from it.
 * Most tests describe a made-up processor as a table of CPUID leaves, read it into a result record
 * and decode queries from that record, so they do not depend on the machine. The last test uses
 * the real processor and the shared record. Queries return an integer wide enough for a pointer,
 * because two of them answer with text stored inside the record.
 */
#include "core/processor_info.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>

namespace {

using kst::CpuidResults;
using kst::platform::CpuidRegisters;

// A made-up processor: the leaves it answers, and the order in which they were asked.
struct FakeProcessor {
    std::map<uint32_t, CpuidRegisters> leaves;

    // The returned function keeps a pointer to this object, so the processor must outlive it. A
    // leaf that is not in the table answers with zeros.
    kst::CpuidInstruction instruction() const {
        return [this](uint32_t leaf) {
            const auto found = leaves.find(leaf);
            return found == leaves.end() ? CpuidRegisters{} : found->second;
        };
    }
};

// Packs four characters in memory order, the way CPUID registers carry text. The pointer must have
// four readable bytes.
uint32_t word(const char* four) {
    uint32_t value = 0;
    std::memcpy(&value, four, 4);
    return value;
}

// A processor with every leaf up to `max_extended`; the vendor text and the family and model as given.
FakeProcessor make_processor(const char* vendor, uint32_t family, uint32_t model, uint32_t max_extended = 0x80000006u) {
    FakeProcessor cpu;
    // The highest standard leaf is 1. The 12 vendor characters go out in the order EBX, EDX, ECX,
    // which is why the offsets run 0, 8, 4 here.
    cpu.leaves[0] = {1, word(vendor), word(vendor + 8), word(vendor + 4)};
    // Family goes in bits 8 to 11 and model in bits 4 to 7: family 6, model 1 gives 0x610. Both
    // must stay below 16 to keep to their fields.
    cpu.leaves[1] = {(family << 8) | (model << 4), 0, 0, 0};
    cpu.leaves[0x80000000u] = {max_extended, 0, 0, 0};
    if (max_extended >= 0x80000001u) cpu.leaves[0x80000001u] = {};
    return cpu;
}

CpuidResults read(const FakeProcessor& cpu) {
    CpuidResults results;
    kst::read_cpuid_into(results, cpu.instruction());
    return results;
}

// The record is static so that text pointers stay valid after the return. Each call overwrites it,
// so text has to be used before the next query.
uintptr_t query(const FakeProcessor& cpu, uint32_t number) {
    static CpuidResults results;  // texts are answered as pointers into the results
    results = read(cpu);
    return kst::decode_cpu_query(results, number);
}

TEST(CpuInfo, VendorCodes) {
    const struct {
        const char* vendor;
        uintptr_t code;
    } cases[] = {
        {"AuthenticAMD", 1}, {"GenuineIntel", 2}, {"CyrixInstead", 3}, {"CentaurHauls", 4}, {"GenuineIotel", 0}};
    for (const auto& c : cases) {
        const FakeProcessor cpu = make_processor(c.vendor, 6, 0);
        // The last vendor differs from a known one by a single letter: it gets code 0, yet its
        // text is still reported unchanged.
        EXPECT_EQ(query(cpu, 0), c.code) << c.vendor;
        EXPECT_STREQ(reinterpret_cast<const char*>(query(cpu, 2)), c.vendor);
    }
}

TEST(CpuInfo, ModelCodes) {
    // The rows sit on the edges of the model ranges. For AMD family 5, for instance, models 0 and
    // 3 give 2, models 4 and 7 give 3, model 8 gives 4, and 9 and 15 give 5. Combinations without
    // a code give 0.
    const struct {
        const char* vendor;
        uint32_t family, model;
        uintptr_t code;
    } cases[] = {
        {"AuthenticAMD", 4, 9, 1},  {"AuthenticAMD", 5, 0, 2},  {"AuthenticAMD", 5, 3, 2},  {"AuthenticAMD", 5, 4, 3},
        {"AuthenticAMD", 5, 7, 3},  {"AuthenticAMD", 5, 8, 4},  {"AuthenticAMD", 5, 9, 5},  {"AuthenticAMD", 5, 15, 5},
        {"AuthenticAMD", 6, 2, 6},  {"AuthenticAMD", 15, 1, 0}, {"GenuineIntel", 4, 0, 7},  {"GenuineIntel", 4, 1, 7},
        {"GenuineIntel", 4, 2, 8},  {"GenuineIntel", 4, 3, 9},  {"GenuineIntel", 4, 4, 10}, {"GenuineIntel", 4, 5, 11},
        {"GenuineIntel", 4, 6, 0},  {"GenuineIntel", 4, 7, 12}, {"GenuineIntel", 4, 8, 13}, {"GenuineIntel", 5, 0, 0},
        {"GenuineIntel", 5, 1, 14}, {"GenuineIntel", 5, 3, 14}, {"GenuineIntel", 5, 4, 15}, {"GenuineIntel", 6, 1, 16},
        {"GenuineIntel", 6, 3, 17}, {"GenuineIntel", 6, 5, 17}, {"GenuineIntel", 6, 6, 18}, {"GenuineIntel", 6, 7, 19},
        {"GenuineIntel", 6, 8, 0},  {"CyrixInstead", 5, 2, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(query(make_processor(c.vendor, c.family, c.model), 1), c.code)
            << c.vendor << " family " << c.family << " model " << c.model;
    }
}

TEST(CpuInfo, FeatureBitQueries) {
    // Query -> the bit of leaf 1 EDX it reports.
    std::map<uint32_t, uint32_t> feature_queries;
    // Queries 5 to 14 map to bits 0 to 9 and 15 to 21 to bits 11 to 17, so bit 10 has no query.
    // Query 22 is left out because it combines two sources.
    for (uint32_t q = 5; q <= 14; ++q) feature_queries[q] = q - 5;
    for (uint32_t q = 15; q <= 21; ++q) feature_queries[q] = q - 4;
    feature_queries[23] = 23;
    feature_queries[24] = 24;
    for (const auto& [number, bit] : feature_queries) {
        FakeProcessor cpu = make_processor("GenuineIntel", 6, 0);
        cpu.leaves[1].edx = 1u << bit;
        EXPECT_EQ(query(cpu, number), 1u) << number;
        // Setting every other bit catches a query that reads a neighbouring bit or tests the whole
        // word.
        cpu.leaves[1].edx = ~(1u << bit);
        EXPECT_EQ(query(cpu, number), 0u) << number;
    }
}

TEST(CpuInfo, NamedFeatureQueries) {
    FakeProcessor cpu = make_processor("AuthenticAMD", 6, 0);
    // Reports that CPUID itself is available, so it is 1 even with no feature bits set.
    EXPECT_EQ(query(cpu, 4), 1u);
    for (uint32_t q = 22; q <= 29; ++q) EXPECT_EQ(query(cpu, q), 0u) << q;

    cpu.leaves[0x80000001u].edx = 1u << 22;  // AMD's MMX extensions
    EXPECT_EQ(query(cpu, 22), 1u);
    EXPECT_EQ(query(cpu, 27), 1u);
    EXPECT_EQ(query(cpu, 28), 0u);
    EXPECT_EQ(query(cpu, 29), 0u);

    // Replaces the earlier value, so the MMX extension bit is gone and query 27 falls back to 0.
    cpu.leaves[0x80000001u].edx = (1u << 30) | (1u << 31);
    EXPECT_EQ(query(cpu, 25), 1u);
    EXPECT_EQ(query(cpu, 26), 1u);
    EXPECT_EQ(query(cpu, 27), 0u);

    cpu.leaves[1].edx = 1u << 25;  // SSE
    // The extended bit is no longer set, so SSE alone is enough for query 22.
    EXPECT_EQ(query(cpu, 22), 1u);
    EXPECT_EQ(query(cpu, 28), 1u);
    EXPECT_EQ(query(cpu, 29), 1u);
    // Numbers past the last query answer 0 rather than failing.
    EXPECT_EQ(query(cpu, 58), 0u);
    EXPECT_EQ(query(cpu, 1000), 0u);
}

FakeProcessor with_cache_leaves(const char* vendor, uint32_t family) {
    FakeProcessor cpu = make_processor(vendor, family, 0);
    // The level-1 bytes all differ and no field is zero, so a wrong byte or a missing answer shows
    // up in the tests below.
    cpu.leaves[0x80000005u] = {0x11223344u, 0x55667788u, 0x99AABBCCu, 0xDDEEFF01u};
    cpu.leaves[0x80000006u] = {0xA123B456u, 0x7890C123u, 0x0200640Fu, 0};
    return cpu;
}

TEST(CpuInfo, AmdCacheGeometry) {
    const FakeProcessor cpu = with_cache_leaves("AuthenticAMD", 6);
    // Level-1 words split into four bytes from the top. Level-2 words split unevenly: 0xA123B456
    // gives 0xA, 0x123, 0xB and 0x456, and 0x0200640F gives 0x0200, 0x6, 0x4 and 0x0F.
    const uintptr_t expected[] = {
        0x55,   0x66,  0x77, 0x88,   // 30-33: level-1 EBX bytes 3 to 0
        0x11,   0x22,  0x33, 0x44,   // 34-37: level-1 EAX bytes 3 to 0
        0x99,   0xAA,  0xBB, 0xCC,   // 38-41: level-1 ECX
        0xDD,   0xEE,  0xFF, 0x01,   // 42-45: level-1 EDX
        0x0200, 0x6,   0x4,  0x0F,   // 46-49: level-2 ECX size, associativity, lines per tag, line size
        0xA,    0x123, 0xB,  0x456,  // 50-53: level-2 EAX fields
        0x7,    0x890, 0xC,  0x123,  // 54-57: level-2 EBX fields
    };
    for (uint32_t q = 30; q <= 57; ++q) EXPECT_EQ(query(cpu, q), expected[q - 30]) << q;
}

TEST(CpuInfo, CacheGeometryOnlyForAmdAndFamilySixOnlyForItsFields) {
    const FakeProcessor intel = with_cache_leaves("GenuineIntel", 6);
    // The leaves are filled in, so the zeros come from the vendor check and not from absent data.
    for (uint32_t q = 30; q <= 57; ++q) EXPECT_EQ(query(intel, q), 0u) << q;

    const FakeProcessor k5 = with_cache_leaves("AuthenticAMD", 5);
    for (uint32_t q = 30; q <= 57; ++q) {
        // Level-1 EAX and the level-2 EAX and EBX fields need family 6; the other fields are
        // answered for family 5 too.
        const bool family_six_only = (q >= 34 && q <= 37) || q >= 50;
        if (family_six_only) {
            EXPECT_EQ(query(k5, q), 0u) << q;
        } else {
            EXPECT_NE(query(k5, q), 0u) << q;
        }
    }
}

TEST(CpuInfo, BrandTextIsAlwaysTerminated) {
    FakeProcessor cpu = make_processor("GenuineIntel", 6, 0, 0x80000004u);
    // All 48 bytes are used and none is zero, so the processor supplies no terminator and the
    // record has to add its own.
    const std::string full(48, 'B');
    for (uint32_t i = 0; i < 3; ++i) {
        CpuidRegisters& leaf = cpu.leaves[0x80000002u + i];
        leaf = {word(&full[16 * i]), word(&full[16 * i + 4]), word(&full[16 * i + 8]), word(&full[16 * i + 12])};
    }
    // A distinct start shows that the text begins with EAX of the first brand leaf.
    cpu.leaves[0x80000002u].eax = word("Cpu ");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(query(cpu, 3))), "Cpu " + full.substr(4));
    // Without leaves 0x80000005 and 0x80000006 the cache words stay zero.
    const CpuidResults results = read(cpu);
    EXPECT_EQ(results.l1_info[1], 0u);
    EXPECT_EQ(results.l2_info[2], 0u);
}

TEST(CpuInfo, ProcessorWithoutExtendedLeaves) {
    FakeProcessor cpu = make_processor("GenuineIntel", 6, 1, 0x80000000u);
    cpu.leaves[0x80000001u] = {0, 0, 0, 0xFFFFFFFFu};  // never read
    CpuidResults results;
    // Here the return value is the highest extended leaf, which is negative as a signed number.
    // Callers must therefore compare with -1 for failure, not test for less than zero.
    EXPECT_EQ(kst::read_cpuid_into(results, cpu.instruction()), static_cast<int32_t>(0x80000000u));
    EXPECT_STREQ(results.brand, "");
    EXPECT_EQ(kst::decode_cpu_query(results, 25), 0u);
    EXPECT_EQ(kst::decode_cpu_query(results, 26), 0u);
    EXPECT_EQ(kst::decode_cpu_query(results, 27), 0u);
    EXPECT_EQ(kst::decode_cpu_query(results, 1), 16u);  // the standard leaves still count
}

TEST(CpuInfo, ProcessorWithOnlyLeafZero) {
    FakeProcessor cpu = make_processor("GenuineIntel", 6, 1);
    // With 0 as the highest standard leaf, leaf 1 must be skipped: query 5 stays 0 although its
    // bit is set. The vendor comes from leaf 0 and still works.
    cpu.leaves[0].eax = 0;
    cpu.leaves[1].edx = 0xFFFFFFFFu;  // never read
    CpuidResults results;
    EXPECT_EQ(kst::read_cpuid_into(results, cpu.instruction()), 1);
    EXPECT_STREQ(results.vendor, "GenuineIntel");
    EXPECT_EQ(kst::decode_cpu_query(results, 0), 2u);
    EXPECT_EQ(kst::decode_cpu_query(results, 5), 0u);
    EXPECT_EQ(kst::decode_cpu_query(results, 4), 1u);
}

TEST(CpuInfo, WithoutTheInstructionEveryQueryIsZero) {
    CpuidResults results;
    // An empty function stands for a processor without CPUID. Queries 2 and 3 then answer 0 as
    // well, so their text pointers are null.
    EXPECT_EQ(kst::read_cpuid_into(results, kst::CpuidInstruction{}), -1);
    for (uint32_t q = 0; q <= 60; ++q) EXPECT_EQ(kst::decode_cpu_query(results, q), 0u) << q;
}

TEST(CpuInfo, ThisProcessor) {
    EXPECT_EQ(kst::read_cpuid(), 1);
    EXPECT_TRUE(kst::cpu_has_cpuid());
    EXPECT_EQ(std::strlen(kst::cpu_vendor_text()), 12u);
    // Compares pointers, not characters: both must lead to the same shared text.
    EXPECT_EQ(kst::cpu_vendor_text(), reinterpret_cast<const char*>(kst::cpu_info(2)));
    EXPECT_LE(std::strlen(kst::cpu_brand_text()), 48u);
    // Every 64-bit processor has these.
    EXPECT_TRUE(kst::cpu_has_fpu());
    EXPECT_TRUE(kst::cpu_has_cx8());
    EXPECT_TRUE(kst::cpu_has_cmov());
    EXPECT_TRUE(kst::cpu_has_mmx());
    EXPECT_TRUE(kst::cpu_has_fxsr());
    // SSE is part of the 64-bit baseline, so this and the checks around it hold for any vendor,
    // but the test would fail in a 32-bit run on an old processor.
    EXPECT_TRUE(kst::cpu_has_sse());
    EXPECT_TRUE(kst::cpu_has_sse_or_mmx_ext());
    EXPECT_TRUE(kst::cpu_sse_enabled());
    // These depend on the vendor; they only have to answer.
    (void)kst::cpu_has_3dnow();
    (void)kst::cpu_has_3dnow_ext();
    (void)kst::cpu_has_mmx_ext();
    EXPECT_EQ(&kst::cpuid_results(), &kst::cpuid_results());
}

}  // namespace
