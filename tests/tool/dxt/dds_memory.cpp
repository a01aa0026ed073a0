/*
 * Keeps what dxt_compress writes in memory and plays bytes back to dxt_read_dds, so the tests need
 * no files on disk. Both callbacks are static and find their object through user_data, so that
 * pointer must lead to a live MemorySink or MemorySource for the whole call. A test usually makes
 * an image, turns it into bytes with compress_to_bytes and hands those to read_from_bytes.
 */
#include "dds_memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace dxtkit::testing {

std::vector<uint8_t> MemorySink::bytes() const {
    std::vector<uint8_t> all;
    for (const auto& call : calls) {
        all.insert(all.end(), call.begin(), call.end());
    }
    return all;
}

int MemorySink::write(const void* buffer, std::size_t count, const DxtLevelInfo*, void* user_data) {
    auto* sink = static_cast<MemorySink*>(user_data);
    // The number of entries so far is the zero-based index of this call, so 0 fails the first call
    // and -1 matches none. The failing call is still recorded, as an empty entry.
    if (static_cast<int>(sink->calls.size()) == sink->fail_at_call) {
        sink->calls.emplace_back();
        return -1;
    }
    const auto* p = static_cast<const uint8_t*>(buffer);
    sink->calls.emplace_back(p, p + count);
    return 0;
}

int MemorySource::read(void* buffer, std::size_t count, void* user_data) {
    auto* source = static_cast<MemorySource*>(user_data);
    ++source->calls;
    const std::size_t available = source->data.size() - source->position;
    const std::size_t n = std::min(count, available);
    // An empty vector may return a null data(), which memcpy must not be given even for zero
    // bytes.
    if (n > 0) {
        std::memcpy(buffer, source->data.data() + source->position, n);
    }
    source->position += n;
    // A short read still delivers what is left: 128 asked for with 4 remaining copies 4, moves
    // position to the end and returns -1.
    return n == count ? 0 : -1;
}

std::vector<uint8_t> compress_to_bytes(const DxtImage& image, int format, int quality) {
    MemorySink sink;
    DxtOptions options;
    options.quality = quality;
    options.mip_mode = kUseExistingMipMaps;
    options.mip_count = static_cast<int>(image.level_count());
    options.texture_format = format;
    options.user_data = &sink;
    const int result = dxt_compress(image, options, &MemorySink::write);
    // A failure is recorded without leaving the function, so the caller still gets whatever bytes
    // arrived.
    EXPECT_EQ(result, kOk);
    return sink.bytes();
}

DxtImage read_from_bytes(const std::vector<uint8_t>& bytes, uint32_t max_levels, int* result) {
    MemorySource source;
    source.data = bytes;
    DxtImage image;
    *result = dxt_read_dds(image, kPF_RGBA, max_levels, &MemorySource::read, &source, bytes.size());
    return image;
}

DxtImage random_image(uint32_t width, uint32_t height, uint32_t levels, std::mt19937& rng) {
    DxtImage image(width, height, levels);
    std::uniform_int_distribution<int> byte(0, 255);
    for (std::size_t k = 0; k < image.level_count(); ++k) {
        for (uint8_t& b : image.level(k).rgba) {
            b = static_cast<uint8_t>(byte(rng));
        }
    }
    return image;
}

}  // namespace dxtkit::testing
