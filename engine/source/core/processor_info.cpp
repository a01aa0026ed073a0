/*
 * Reads the processor's CPUID leaves into a result record and answers numbered queries about
 * vendor, model, features and caches from it. Reading and decoding are separate steps: one fills a
 * record through a supplied instruction function, the other only looks at a record, so both also
 * work on records other than the process-wide one. The functions that take no record share the
 * process-wide one, which is filled once on first use. A query answers 0 both for an absent
 * feature and when CPUID could not be read.
 */
#include "core/processor_info.h"

#include <cstring>
#include <mutex>

namespace kst {

namespace {

// Query 0 returns these values, so their numbers are part of what callers see.
enum VendorCode : uint32_t {
    vendor_other = 0,
    vendor_amd = 1,
    vendor_intel = 2,
    vendor_cyrix = 3,
    vendor_centaur = 4
};

// The vendor text comes in EBX, EDX, ECX order.
void store_vendor(char* out, const platform::CpuidRegisters& r) {
    // The first character sits in the low byte of EBX, so a little-endian copy of the words gives
    // the text in reading order.
    const uint32_t words[3] = {r.ebx, r.edx, r.ecx};
    std::memcpy(out, words, sizeof words);
}

// Each brand leaf carries 16 characters in EAX, EBX, ECX, EDX order.
void store_brand_part(char* out, const platform::CpuidRegisters& r) {
    const uint32_t words[4] = {r.eax, r.ebx, r.ecx, r.edx};
    std::memcpy(out, words, sizeof words);
}

uint32_t vendor_code(const CpuidResults& results) {
    static constexpr struct {
        const char* text;
        uint32_t code;
    } known[] = {{"AuthenticAMD", vendor_amd},
                 {"GenuineIntel", vendor_intel},
                 {"CyrixInstead", vendor_cyrix},
                 {"CentaurHauls", vendor_centaur}};
    for (const auto& entry : known) {
        if (std::memcmp(results.vendor, entry.text, 12) == 0) return entry.code;
    }
    return vendor_other;
}

// Takes the family from bits 8-11 and the model from bits 4-7 of the signature: 0x673 is family 6,
// model 7, which for Intel gives 19. AMD codes run from 1 to 6 and Intel codes from 7 to 19, so a
// nonzero code also tells the vendor; 0 means not recognised.
uint32_t model_code(const CpuidResults& results) {
    const uint32_t family = (results.signature >> 8) & 0xF;
    const uint32_t model = (results.signature >> 4) & 0xF;
    switch (vendor_code(results)) {
        case vendor_amd:
            if (family == 4) return 1;
            if (family == 5) {
                if (model <= 3) return 2;
                if (model <= 7) return 3;
                if (model == 8) return 4;
                return 5;
            }
            if (family == 6) return 6;
            return 0;
        case vendor_intel:
            if (family == 4) {
                switch (model) {
                    case 0:
                    case 1: return 7;
                    case 2: return 8;
                    case 3: return 9;
                    case 4: return 10;
                    case 5: return 11;
                    case 7: return 12;
                    case 8: return 13;
                    default: return 0;
                }
            }
            if (family == 5) {
                if (model >= 1 && model <= 3) return 14;
                if (model == 4) return 15;
                return 0;
            }
            if (family == 6) {
                switch (model) {
                    case 1: return 16;
                    case 3:
                    case 5: return 17;
                    case 6: return 18;
                    case 7: return 19;
                    default: return 0;
                }
            }
            return 0;
        default: return 0;
    }
}

uint32_t bit(uint32_t word, uint32_t index) { return (word >> index) & 1u; }

uint32_t byte_of(uint32_t word, uint32_t index) { return (word >> (8 * index)) & 0xFFu; }

// count must stay below 32, as a shift by the full word width is undefined; 16 is the widest used.
uint32_t bits(uint32_t word, uint32_t low, uint32_t count) { return (word >> low) & ((1u << count) - 1u); }

// The four TLB fields of a level-2 TLB word: bits 28-31, 16-27, 12-15 and 0-11.
uint32_t l2_tlb_field(uint32_t word, uint32_t field) {
    switch (field) {
        case 0: return bits(word, 28, 4);
        case 1: return bits(word, 16, 12);
        case 2: return bits(word, 12, 4);
        default: return bits(word, 0, 12);
    }
}

CpuidResults process_results;
std::once_flag process_read_once;

void read_process_results() {
    // Concurrent first callers wait here until the record is complete, so none sees it half
    // filled.
    std::call_once(process_read_once, [] {
        CpuidInstruction instruction;
        // Left empty without CPUID support, which makes read_cpuid_into record -1.
        if (platform::cpuid_available()) instruction = [](uint32_t leaf) { return platform::cpuid(leaf); };
        read_cpuid_into(process_results, instruction);
    });
}

}  // namespace

int32_t read_cpuid_into(CpuidResults& results, const CpuidInstruction& instruction) {
    // Leaves skipped by the early returns below then read as zero, and nothing survives from an
    // earlier read.
    results = CpuidResults{};
    if (!instruction) {
        results.read_result = -1;
        return -1;
    }
    const platform::CpuidRegisters leaf0 = instruction(0);
    store_vendor(results.vendor, leaf0);
    // Leaf 0 reports the highest basic leaf; at 0 there is no leaf 1 to ask, so only the vendor is
    // stored, yet the read counts as done.
    if (leaf0.eax == 0) return results.read_result = 1;

    const platform::CpuidRegisters leaf1 = instruction(1);
    results.signature = leaf1.eax;
    results.features = leaf1.edx;

    const uint32_t max = instruction(0x80000000u).eax;
    // Without extended leaves the basic results are already stored and stay usable. The returned
    // value is below 0x80000001, so as a signed number it cannot be the -1 that marks a missing
    // instruction.
    if (max < 0x80000001u) return results.read_result = static_cast<int32_t>(max);

    if (max >= 0x80000004u) {
        if (max >= 0x80000005u) {
            if (max >= 0x80000006u) {
                const platform::CpuidRegisters l2 = instruction(0x80000006u);
                results.l2_info[0] = l2.eax;
                results.l2_info[1] = l2.ebx;
                results.l2_info[2] = l2.ecx;
                results.l2_info[3] = l2.edx;
            }
            const platform::CpuidRegisters l1 = instruction(0x80000005u);
            results.l1_info[0] = l1.eax;
            results.l1_info[1] = l1.ebx;
            results.l1_info[2] = l1.ecx;
            results.l1_info[3] = l1.edx;
        }
        // Three leaves of 16 characters fill bytes 0 to 47; the terminator follows at 48.
        for (uint32_t i = 0; i < 3; ++i) store_brand_part(results.brand + 16 * i, instruction(0x80000002u + i));
        results.brand[48] = '\0';
    }
    results.extended_features = instruction(0x80000001u).edx;
    return results.read_result = 1;
}

// Queries 2 and 3 return addresses inside results, so those answers last only as long as that
// record.
uintptr_t decode_cpu_query(const CpuidResults& results, uint32_t query) {
    if (results.read_result == -1) return 0;
    const uint32_t features = results.features;
    const uint32_t extended = results.extended_features;
    const bool amd = vendor_code(results) == vendor_amd;
    const bool amd_family6 = amd && model_code(results) == 6;
    // Query 5 reads bit 0 and 14 reads bit 9; the next range starts at bit 11, so bit 10 has no
    // query.
    if (query >= 5 && query <= 14) return bit(features, query - 5);
    if (query >= 15 && query <= 21) return bit(features, query - 4);
    // Bytes are numbered from the low end, so query 30 gives the top byte and 33 the lowest.
    if (query >= 30 && query <= 33) return amd ? byte_of(results.l1_info[1], 33 - query) : 0;
    if (query >= 34 && query <= 37) return amd_family6 ? byte_of(results.l1_info[0], 37 - query) : 0;
    if (query >= 38 && query <= 41) return amd ? byte_of(results.l1_info[2], 41 - query) : 0;
    if (query >= 42 && query <= 45) return amd ? byte_of(results.l1_info[3], 45 - query) : 0;
    if (query >= 50 && query <= 53) return amd_family6 ? l2_tlb_field(results.l2_info[0], query - 50) : 0;
    if (query >= 54 && query <= 57) return amd_family6 ? l2_tlb_field(results.l2_info[1], query - 54) : 0;
    switch (query) {
        case 0: return vendor_code(results);
        case 1: return model_code(results);
        case 2: return reinterpret_cast<uintptr_t>(results.vendor);
        case 3: return reinterpret_cast<uintptr_t>(results.brand);
        case 4: return 1;
        case 22: return bit(features, 25) | bit(extended, 22);
        case 23: return bit(features, 23);
        case 24: return bit(features, 24);
        case 25: return bit(extended, 30);
        case 26: return bit(extended, 31);
        case 27: return bit(extended, 22);
        case 28: return bit(features, 25);
        // SSE instructions always execute where the processor reports them: the 64-bit platform requires them
        // and the operating system saves their registers.
        case 29: return bit(features, 25);
        // Queries 46 to 49 split the ECX word from the top down: 0x02008140 answers 512, 8, 1 and
        // 64.
        case 46: return amd ? bits(results.l2_info[2], 16, 16) : 0;
        case 47: return amd ? bits(results.l2_info[2], 12, 4) : 0;
        case 48: return amd ? bits(results.l2_info[2], 8, 4) : 0;
        case 49: return amd ? bits(results.l2_info[2], 0, 8) : 0;
        default: return 0;
    }
}

int32_t read_cpuid() {
    read_process_results();
    return process_results.read_result;
}

const CpuidResults& cpuid_results() {
    read_process_results();
    return process_results;
}

uintptr_t cpu_info(uint32_t query) { return decode_cpu_query(cpuid_results(), query); }

// Query 4 answers 1 for any record that was read, so this is false only without the instruction.
bool cpu_has_cpuid() { return cpu_info(4) != 0; }
bool cpu_has_fpu() { return cpu_info(5) != 0; }
bool cpu_has_cx8() { return cpu_info(13) != 0; }
bool cpu_has_cmov() { return cpu_info(19) != 0; }
bool cpu_has_sse_or_mmx_ext() { return cpu_info(22) != 0; }
bool cpu_has_mmx() { return cpu_info(23) != 0; }
bool cpu_has_fxsr() { return cpu_info(24) != 0; }
bool cpu_has_3dnow_ext() { return cpu_info(25) != 0; }
bool cpu_has_3dnow() { return cpu_info(26) != 0; }
bool cpu_has_mmx_ext() { return cpu_info(27) != 0; }
bool cpu_has_sse() { return cpu_info(28) != 0; }
bool cpu_sse_enabled() { return cpu_info(29) != 0; }

// Without the instruction the queries answer 0; the texts then come back empty rather than null.
const char* cpu_vendor_text() {
    // The text lies in the process-wide record, so the caller must not free it.
    const char* text = reinterpret_cast<const char*>(cpu_info(2));
    return text != nullptr ? text : "";
}

const char* cpu_brand_text() {
    const char* text = reinterpret_cast<const char*>(cpu_info(3));
    return text != nullptr ? text : "";
}

}  // namespace kst
