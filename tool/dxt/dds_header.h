/*
 * Describes the DDS header as a plain struct with one member per stored 32-bit word, along with
 * the flag bits, codes and limits that the writer and the reader both use. The writer fills a
 * struct and calls to_bytes; the reader gets one from from_bytes and interprets it.
 */
#pragma once

#include <array>
#include <cstdint>

// The 128 bytes at the start of a DDS file (the magic and the 124-byte header), as little-endian 32-bit fields.
namespace dxtkit {

constexpr std::size_t dds_header_bytes = 128;

constexpr uint32_t dds_magic = 0x20534444;  // "DDS "
constexpr uint32_t dds_header_size = 124;

// The largest side and the most levels the layer writes or reads.
constexpr uint32_t dds_max_side = 65536;
// A cap of 32 also keeps every level number at 31 or below, so shifting a 32-bit side right by it
// stays defined.
constexpr uint32_t dds_max_levels = 32;

constexpr uint32_t ddsd_caps = 0x1;
constexpr uint32_t ddsd_height = 0x2;
constexpr uint32_t ddsd_width = 0x4;
// The writer sets either this bit or ddsd_linear_size, telling whether pitch_or_linear_size is the
// bytes of one row or of the whole top level.
constexpr uint32_t ddsd_pitch = 0x8;
constexpr uint32_t ddsd_pixel_format = 0x1000;
constexpr uint32_t ddsd_mip_map_count = 0x20000;
constexpr uint32_t ddsd_linear_size = 0x80000;

constexpr uint32_t ddpf_alpha_pixels = 0x1;
constexpr uint32_t ddpf_fourcc = 0x4;
constexpr uint32_t ddpf_rgb = 0x40;
constexpr uint32_t ddpf_luminance = 0x20000;

constexpr uint32_t dds_caps_complex = 0x8;
constexpr uint32_t dds_caps_texture = 0x1000;
constexpr uint32_t dds_caps_mip_map = 0x400000;
constexpr uint32_t dds_caps2_cube_map = 0x200;
constexpr uint32_t dds_caps2_volume = 0x200000;

// The first character lands in the lowest byte, so 'D', 'X', 'T', '1' gives 0x31545844. Going
// through uint8_t stops a negative char from spreading its sign bits over the others.
constexpr uint32_t four_cc(char a, char b, char c, char d) {
    return static_cast<uint32_t>(static_cast<uint8_t>(a)) | (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8) |
           (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24);
}

// Four 32-bit floats per pixel, red first.
constexpr uint32_t fourcc_float_rgba = 116;

struct DdsHeader {
    uint32_t magic = dds_magic;
    uint32_t size = dds_header_size;
    uint32_t flags = 0;
    uint32_t height = 0;
    uint32_t width = 0;
    uint32_t pitch_or_linear_size = 0;
    uint32_t depth = 0;
    uint32_t mip_map_count = 0;
    uint32_t reserved1[11] = {};
    uint32_t pf_size = 32;
    uint32_t pf_flags = 0;
    uint32_t pf_four_cc = 0;
    uint32_t pf_bit_count = 0;
    uint32_t pf_red_mask = 0;
    uint32_t pf_green_mask = 0;
    uint32_t pf_blue_mask = 0;
    uint32_t pf_alpha_mask = 0;
    uint32_t caps = 0;
    uint32_t caps2 = 0;
    uint32_t caps3 = 0;
    uint32_t caps4 = 0;
    uint32_t reserved2 = 0;

    std::array<uint8_t, dds_header_bytes> to_bytes() const;
    static DdsHeader from_bytes(const uint8_t* bytes);
};

}  // namespace dxtkit
