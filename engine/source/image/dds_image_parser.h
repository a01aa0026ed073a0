#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "image/image_producer.h"

namespace kst {

// Reads DDS files: DXT1 to DXT5 blocks, 32-bit A8R8G8B8, 16-bit A8L8 and four-float images, with mip levels
// and the six faces of a cube map.
class DDSImageParser : public ImageParser {
public:
    DDSImageParser();
    ~DDSImageParser() override;

    // Opens the file, reads the header and lays out where every face and level lies.
    void open() override;
    // Releases the file; the level layout stays until the next open.
    void close() override;
    bool producer_flag() const override { return false; }
    ImageInfo image_info() const override { return info_; }
    uint32_t level_count() const override;
    // 6 for a cube map, else 1.
    uint32_t face_count() const override;
    void select_face(uint32_t face) override { face_ = face; }

    // The 124 header bytes after the magic, as read by the last successful open.
    const std::array<uint8_t, 124>& header() const { return header_; }
    // File offset and byte count of each level, all levels of face 0 first, then face 1, ...
    const std::vector<uint64_t>& level_offsets() const { return level_offsets_; }
    const std::vector<uint64_t>& level_sizes() const { return level_sizes_; }
    uint32_t selected_face() const { return face_; }

protected:
    // One level of the selected face: the level whose larger side matches the request's larger side (the
    // smallest level when none does), copied as stored or converted; never resampled.
    void read_into(const ImageReadTarget& target, const ImageInfo& requested) override;

private:
    std::array<uint8_t, 124> header_{};
    Archive archive_;
    ImageInfo info_;
    std::vector<uint64_t> level_offsets_;
    std::vector<uint64_t> level_sizes_;
    uint32_t face_ = 0;
};

ImageParser* create_dds_image_parser();

}  // namespace kst
