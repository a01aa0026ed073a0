#pragma once

#include <array>
#include <cstdint>

// The 128 bytes at the start of a DDS file (the magic and the 124-byte header), as little-endian 32-bit fields.
namespace dxtkit {

constexpr std::size_t kDdsHeaderBytes = 128;

constexpr uint32_t kDdsMagic = 0x20534444;  // "DDS "
constexpr uint32_t kDdsHeaderSize = 124;

// The largest side and the most levels the layer writes or reads.
constexpr uint32_t kDdsMaxSide = 65536;
constexpr uint32_t kDdsMaxLevels = 32;

constexpr uint32_t kDdsdCaps = 0x1;
constexpr uint32_t kDdsdHeight = 0x2;
constexpr uint32_t kDdsdWidth = 0x4;
constexpr uint32_t kDdsdPitch = 0x8;
constexpr uint32_t kDdsdPixelFormat = 0x1000;
constexpr uint32_t kDdsdMipMapCount = 0x20000;
constexpr uint32_t kDdsdLinearSize = 0x80000;

constexpr uint32_t kDdpfAlphaPixels = 0x1;
constexpr uint32_t kDdpfFourCC = 0x4;
constexpr uint32_t kDdpfRgb = 0x40;
constexpr uint32_t kDdpfLuminance = 0x20000;

constexpr uint32_t kDdsCapsComplex = 0x8;
constexpr uint32_t kDdsCapsTexture = 0x1000;
constexpr uint32_t kDdsCapsMipMap = 0x400000;
constexpr uint32_t kDdsCaps2CubeMap = 0x200;
constexpr uint32_t kDdsCaps2Volume = 0x200000;

constexpr uint32_t four_cc(char a, char b, char c, char d) {
    return static_cast<uint32_t>(static_cast<uint8_t>(a)) | (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8) |
           (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24);
}

// Four 32-bit floats per pixel, red first.
constexpr uint32_t kFourCCFloatRgba = 116;

struct DdsHeader {
    uint32_t magic = kDdsMagic;
    uint32_t size = kDdsHeaderSize;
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

    std::array<uint8_t, kDdsHeaderBytes> to_bytes() const;
    static DdsHeader from_bytes(const uint8_t* bytes);
};

}  // namespace dxtkit
