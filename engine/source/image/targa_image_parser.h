#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "image/image_producer.h"

namespace kst {

// Reads uncompressed TGA files: colour-mapped (8-bit indices with a 24- or 32-bit palette), true colour of 16,
// 24 and 32 bits and 8-bit grey. Rows come out top row first, whatever order the file keeps.
class TargaImageParser : public ImageParser {
public:
    TargaImageParser();
    ~TargaImageParser() override;

    // Opens the file and reads and checks the header.
    void open() override;
    void close() override;
    bool producer_flag() const override { return false; }
    ImageInfo image_info() const override { return info_; }
    uint32_t level_count() const override { return 1; }

    // The 18 header bytes as read by the last open.
    const std::array<uint8_t, 18>& header() const { return header_; }

protected:
    // The whole image; another size is resampled by nearest neighbour, another layout converted.
    void read_into(const ImageReadTarget& target, const ImageInfo& requested) override;

private:
    Archive archive_;
    std::array<uint8_t, 18> header_{};
    ImageInfo info_;
};

ImageParser* create_targa_image_parser();

// What the reader refuses in a TGA header: the message open fails with, or the empty text when it reads the image.
std::string targa_header_problem(const std::array<uint8_t, 18>& header);
// The bytes of a TGA file with this header up to its last texel: header, image id, colour map and pixels.
uint64_t targa_file_bytes(const std::array<uint8_t, 18>& header);

// Writes a 32-bit TGA (formats 10 and 11 only, top row first) of info's size; false, with nothing written,
// for any other format or a side that the header cannot hold.
bool write_targa(Archive& archive, const ImageInfo& info, const void* pixels);

}  // namespace kst
