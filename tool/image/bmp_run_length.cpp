#include "tool/image/bmp_run_length.h"

#include <algorithm>
#include <fstream>
#include <string>

#include "tool/image/texture_loader.h"

namespace sheetcook {

namespace {

// Escape codes: a zero count followed by one of these (or by the length of a run of stored indices).
constexpr uint8_t end_of_line = 0;
constexpr uint8_t end_of_bitmap = 1;
constexpr uint8_t delta = 2;

// The bytes of the stream, each known by its offset in the file for the messages.
class RunLengthBytes {
public:
    RunLengthBytes(const std::string& path, uint64_t offset) : in_(path, std::ios::binary), at_(offset) {
        in_.seekg(static_cast<std::streamoff>(offset));
        if (!in_) {
            throw ImageRefused("cannot open the file");
        }
    }

    uint8_t next() {
        const int byte = in_.rdbuf()->sbumpc();
        if (byte == std::char_traits<char>::eof()) {
            throw ImageRefused("its run-length data ends before the end-of-bitmap code");
        }
        ++at_;
        return static_cast<uint8_t>(byte);
    }

    // The offset of the next byte.
    uint64_t at() const { return at_; }

private:
    std::ifstream in_;
    uint64_t at_;
};

}  // namespace

void decode_bmp_run_length(const std::string& path, uint64_t pixel_offset, uint32_t depth, uint32_t width,
                           uint32_t height, FIBITMAP* indices) {
    RunLengthBytes bytes(path, pixel_offset);
    // Index i of a run: RLE8 gives one index per byte, RLE4 two per byte, high nibble first.
    const auto index_of = [depth](uint8_t byte, uint32_t i) {
        return static_cast<uint8_t>(depth == 8 ? byte : (i % 2 == 0 ? byte >> 4 : byte & 0x0F));
    };
    uint32_t x = 0;
    uint32_t y = 0;  // y == height once the end of line of the last row is read: only the end of bitmap may follow
    for (;;) {
        const uint64_t code_at = bytes.at();
        const uint8_t count = bytes.next();
        const uint8_t value = bytes.next();
        if (count == 0 && value == end_of_bitmap) {
            return;
        }
        if (y == height) {
            throw ImageRefused("its run-length data goes on past the last row, at byte " + std::to_string(code_at));
        }
        uint8_t* row = indices != nullptr ? FreeImage_GetScanLine(indices, static_cast<int>(y)) : nullptr;
        if (count > 0) {
            // One byte repeated. A count reaching past the end of the row is taken as slack and cut there, as
            // FreeImage's RLE8 decoder takes it.
            const uint32_t end = std::min(width, x + count);
            for (uint32_t i = 0; row != nullptr && x < end; ++i, ++x) {
                row[x] = index_of(value, i);
            }
            x = end;
        } else if (value == end_of_line) {
            x = 0;
            ++y;
        } else if (value == delta) {
            const uint32_t right = bytes.next();
            const uint32_t up = bytes.next();
            if (x + right > width || y + up >= height) {
                throw ImageRefused("the run-length delta at byte " + std::to_string(code_at) +
                                   " leads outside the image");
            }
            x += right;
            y += up;
        } else {
            // `value` indices stored one by one, their bytes padded to a whole number of 16-bit words. Stored
            // indices past the end of the row mean the stream has lost its place (FreeImage's RLE8 decoder refuses
            // them too).
            if (x + value > width) {
                throw ImageRefused("the run-length absolute run at byte " + std::to_string(code_at) +
                                   " reaches past the end of its row");
            }
            uint8_t byte = 0;
            for (uint32_t i = 0; i < value; ++i, ++x) {
                if (depth == 8 || i % 2 == 0) {
                    byte = bytes.next();
                }
                if (row != nullptr) {
                    row[x] = index_of(byte, i);
                }
            }
            const uint32_t stored = depth == 8 ? value : (value + 1u) / 2;
            if (stored % 2 == 1) {
                bytes.next();
            }
        }
    }
}

}  // namespace sheetcook
