#include "probe_load_agreement.h"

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

constexpr int64_t texels_followed = int64_t{1} << 20;

std::string input_path(const char* extension) {
    // FreeImage's messages go where the loader sends them (the debug channel), as in a run: a handler of the entry's
    // own would take them from the loader, which names its refusals by them.
    route_freeimage_messages();
    return (std::filesystem::temp_directory_path() / ("probe_load_fuzz_" + std::to_string(getpid()) + "." + extension))
        .string();
}

void write_input(const std::string& path, const uint8_t* data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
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
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const uint64_t length = big_endian32(&png[at]);
        if (length > png.size() - at - 12) {
            return;
        }
        uint8_t* crc_field = &png[at + 8 + length];
        if (big_endian32(crc_field) != 0) {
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
    bool is_cube = false;
    int32_t width = 0;
    int32_t height = 0;
};

std::ostream& operator<<(std::ostream& out, const Answer& answer) {
    if (answer.refusal) {
        return out << "refused (" << *answer.refusal << ")";
    }
    if (answer.is_cube) {
        return out << "a cube map";
    }
    return out << answer.width << " x " << answer.height;
}

Answer probe(const std::string& path) {
    Answer answer;
    try {
        const ImageHeaderInfo info = read_image_info(path);
        answer.is_cube = info.is_cube;
        answer.width = info.width;
        answer.height = info.height;
    } catch (const std::runtime_error& error) {
        answer.refusal = error.what();
    }
    return answer;
}

Answer load(const std::string& path, uint32_t max_levels) {
    Answer answer;
    try {
        MipChain images;
        load_image(path, images, answer.is_cube, max_levels);
        if (answer.is_cube) {
            return answer;  // cube maps are copied as they are, not loaded into levels
        }
        if (images.empty()) {
            answer.refusal = "no level";
            return answer;
        }
        answer.width = bitmap_width(images[0].get());
        answer.height = bitmap_height(images[0].get());
        // Touches every texel, so a bitmap smaller than it claims is found.
        for (const Bitmap& image : images) {
            float average[4];
            average_color_of(image.get(), average);
        }
    } catch (const std::runtime_error& error) {
        answer.refusal = error.what();
    }
    return answer;
}

// `reasons`: the two refusals must also give one reason (the PNG probe refuses with the decoder's own words).
bool agree(const Answer& probed, const Answer& loaded, bool reasons) {
    if (probed.refusal && loaded.is_cube) {
        return true;  // the load copies a cube map as it is, without reading its levels: it does not judge it
    }
    if (probed.refusal.has_value() != loaded.refusal.has_value()) {
        return false;
    }
    if (probed.refusal) {
        return !reasons || *probed.refusal == *loaded.refusal;
    }
    if (probed.is_cube != loaded.is_cube) {
        return false;
    }
    return probed.is_cube || (probed.width == loaded.width && probed.height == loaded.height);
}

bool followed(const std::string& path) {
    int32_t width = 0;
    int32_t height = 0;
    try {
        read_image_size(path, width, height);
    } catch (const std::runtime_error&) {
        return true;  // refused from the headers: the probe and the load refuse it as cheaply
    }
    return int64_t{width} * height <= texels_followed;
}

}  // namespace

void probe_and_load(const uint8_t* data, size_t size, const char* extension) {
    const std::string path = input_path(extension);
    write_input(path, data, size);
    if (followed(path)) {
        const Answer probed = probe(path);
        for (const uint32_t max_levels : {0u, 1u}) {
            const Answer loaded = load(path, max_levels);
            // The top level alone may be readable where the whole chain the probe answers for is not.
            const bool partial_load_of_refused = max_levels != 0 && probed.refusal;
            if (!partial_load_of_refused && !agree(probed, loaded, std::string(extension) == "png")) {
                std::cerr << "The probe and the load disagree on " << path << ": the probe " << probed << ", the load ("
                          << max_levels << " levels at most) " << loaded << "\n";
                std::abort();
            }
        }
    }
    std::filesystem::remove(path);
}

void probe_and_load_png(const uint8_t* data, size_t size) {
    std::vector<uint8_t> png(data, data + size);
    set_chunk_crcs(png);
    probe_and_load(png.data(), png.size(), "png");
}

}  // namespace sheetcook::fuzz
