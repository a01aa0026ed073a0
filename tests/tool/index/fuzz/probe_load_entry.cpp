/*
 * Each entry copies its input, mends the chunk CRCs of a PNG, and passes the bytes to
 * probe_and_load, which writes them to a file named by process and extension. The size read from
 * that file decides whether the probe and the load both run, and their two Answer values are then
 * compared. Only std::runtime_error counts as a refusal; other exceptions leave the entry. The
 * file is removed on a normal return and stays after an abort, holding the input that caused it.
 */
#include "probe_load_entry.h"

#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tool/image/texture_loader.h"
#include "tool/index/image_probe.h"

namespace sheetcook::fuzz {

namespace {

// The limit itself is still followed: 1024 x 1024 is exactly 2^20 texels.
constexpr int64_t texels_followed = int64_t{1} << 20;

void quiet(FREE_IMAGE_FORMAT, const char*) {}

// Calls with the same extension in one process share one path, so they must not overlap.
std::string input_path(const char* extension) {
    // FreeImage's message handler is global, so the first call replaces it once, before an image
    // is read.
    static const bool silenced = [] {
        FreeImage_SetOutputMessage(&quiet);
        return true;
    }();
    static_cast<void>(silenced);
    return (std::filesystem::temp_directory_path() / ("probe_load_fuzz_" + std::to_string(getpid()) + "." + extension))
        .string();
}

// Throws logic_error so that a failed write cannot pass for a reader's refusal, which is a
// runtime_error.
void write_input(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) {
        throw std::logic_error("cannot write the fuzz input to " + path);
    }
}

uint32_t big_endian32(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
           static_cast<uint32_t>(bytes[2]) << 8 | static_cast<uint32_t>(bytes[3]);
}

// Sets the CRC of every chunk the bytes hold whole after the 8-byte signature, but for a stored CRC of 0.
void set_chunk_crcs(std::vector<uint8_t>& png) {
    // The smallest chunk takes 12 bytes: length, type and CRC of 4 each, with no data.
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const uint64_t length = big_endian32(&png[at]);
        // The loop condition keeps this subtraction from wrapping. A chunk longer than the bytes
        // left ends the walk.
        if (length > png.size() - at - 12) {
            return;
        }
        uint8_t* crc_field = &png[at + 8 + length];
        if (big_endian32(crc_field) != 0) {
            // The CRC covers type and data but not the length field. For a first chunk of length
            // 13, it runs over 17 bytes from offset 12, is stored at 29, and the next chunk starts
            // at 33.
            const uint32_t crc =
                static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0), &png[at + 4], static_cast<uInt>(length + 4)));
            for (int i = 0; i < 4; ++i) {
                crc_field[i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
            }
        }
        at += 12 + length;
    }
}

struct Answer {
    std::optional<std::string> refusal;
    int32_t width = 0;
    int32_t height = 0;
};

std::ostream& operator<<(std::ostream& out, const Answer& answer) {
    if (answer.refusal) {
        return out << "refused (" << *answer.refusal << ")";
    }
    return out << answer.width << " x " << answer.height;
}

Answer probe(const std::string& path) {
    Answer answer;
    try {
        const ImageHeaderInfo info = read_image_info(path);
        answer.width = info.width;
        answer.height = info.height;
    } catch (const std::runtime_error& error) {
        answer.refusal = error.what();
    }
    return answer;
}

Answer load(const std::string& path) {
    Answer answer;
    try {
        MipChain images;
        bool is_cube = false;
        load_image(path, images, is_cube, 1);
        answer.width = bitmap_width(images[0].get());
        answer.height = bitmap_height(images[0].get());
        // Touches every texel, so a bitmap smaller than it claims is found.
        float average[4];
        average_color_of(images[0].get(), average);
    } catch (const std::runtime_error& error) {
        answer.refusal = error.what();
    }
    return answer;
}

void probe_and_load(const std::string& path, const std::vector<uint8_t>& bytes) {
    write_input(path, bytes);
    int32_t width = 0;
    int32_t height = 0;
    // Starts true so that a file refused here still goes through both readers, which must both
    // refuse it.
    bool followed = true;
    try {
        read_image_size(path, width, height);
        // Widened before multiplying, as 65536 x 65536 would overflow 32 bits.
        followed = int64_t{width} * height <= texels_followed;
    } catch (const std::runtime_error&) {
        // Refused from the headers: the probe and the load refuse it as cheaply.
    }
    if (followed) {
        const Answer probed = probe(path);
        const Answer loaded = load(path);
        // The reasons for a refusal may differ; sizes are compared only when both readers accept.
        if (probed.refusal.has_value() != loaded.refusal.has_value() ||
            (!probed.refusal && (probed.width != loaded.width || probed.height != loaded.height))) {
            std::cerr << "The probe and the load disagree on " << path << ": the probe " << probed << ", the load "
                      << loaded << "\n";
            std::abort();
        }
    }
    std::filesystem::remove(path);
}

}  // namespace

void probe_and_load_bmp(const uint8_t* data, size_t size) {
    probe_and_load(input_path("bmp"), std::vector<uint8_t>(data, data + size));
}

void probe_and_load_png(const uint8_t* data, size_t size) {
    std::vector<uint8_t> png(data, data + size);
    set_chunk_crcs(png);
    probe_and_load(input_path("png"), png);
}

}  // namespace sheetcook::fuzz
