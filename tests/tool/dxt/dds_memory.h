#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "tool/dxt/dxt_kit.h"

// In-memory ends of the DXT layer's callbacks, and images to feed it.
namespace dxtkit::testing {

// Collects every write call; can be told to fail at a given call.
struct MemorySink {
    std::vector<std::vector<uint8_t>> calls;
    int fail_at_call = -1;  // index of the call that returns failure, -1 for never

    std::vector<uint8_t> bytes() const;
    static int write(const void* buffer, std::size_t count, const DxtLevelInfo* info, void* user_data);
};

// Serves reads from a byte buffer; a read past its end fails.
struct MemorySource {
    std::vector<uint8_t> data;
    std::size_t position = 0;
    int calls = 0;

    static int read(void* buffer, std::size_t count, void* user_data);
};

// Compresses with the given format and quality (all levels) and returns the file bytes; fails the test otherwise.
std::vector<uint8_t> compress_to_bytes(const DxtImage& image, int format, int quality = kQualityProduction);

// Reads a file's bytes back; the result code goes to *result.
DxtImage read_from_bytes(const std::vector<uint8_t>& bytes, uint32_t max_levels, int* result);

// An image whose levels are filled from the generator.
DxtImage random_image(uint32_t width, uint32_t height, uint32_t levels, std::mt19937& rng);

}  // namespace dxtkit::testing
