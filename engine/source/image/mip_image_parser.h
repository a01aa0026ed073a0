#pragma once

#include <cstdint>
#include <vector>

#include "image/image_producer.h"

namespace kst {

// Reads the engine's ".mip" files: an uncompressed mip chain behind a small header ("MIP2"), with a 256-entry
// RGB palette for 8-bit palette images; the older layout (magic 0x4B53C446) is read as well.
class MIPImageParser : public ImageParser {
public:
    static constexpr uint32_t old_magic = 0x4B53C446;

    MIPImageParser();
    ~MIPImageParser() override;

    void open() override;
    void close() override;
    bool producer_flag() const override { return false; }
    ImageInfo image_info() const override { return info_; }
    uint32_t level_count() const override { return levels_; }

    // 1: reads deliver the palette of a palette image; 0: they do not; other values: reads deliver nothing.
    uint32_t kind() const { return kind_; }
    const std::vector<uint64_t>& level_offsets() const { return level_offsets_; }
    const std::vector<uint64_t>& level_sizes() const { return level_sizes_; }

protected:
    // One level, picked by the request's larger side as the DDS reader does; copied or converted.
    void read_into(const ImageReadTarget& target, const ImageInfo& requested) override;

private:
    [[noreturn]] void corrupted() const;

    uint32_t kind_ = 0;
    ImageInfo info_;
    uint32_t levels_ = 0;
    Archive archive_;
    std::vector<uint64_t> level_offsets_;
    std::vector<uint64_t> level_sizes_;
};

ImageParser* create_mip_image_parser();

}  // namespace kst
