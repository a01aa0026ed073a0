/*
 * Turns the header struct into its 128 file bytes and back. Both directions walk the fields
 * through one visitor template, so they share a single field order and cannot drift apart.
 */
#include "tool/dxt/dds_header.h"

namespace dxtkit {

namespace {

// Field order of the file; the struct holds exactly these 32 words.
template <typename Header, typename Visit>
void for_each_field(Header& h, Visit visit) {
    visit(h.magic);
    visit(h.size);
    visit(h.flags);
    visit(h.height);
    visit(h.width);
    visit(h.pitch_or_linear_size);
    visit(h.depth);
    visit(h.mip_map_count);
    for (auto& r : h.reserved1) {
        visit(r);
    }
    visit(h.pf_size);
    visit(h.pf_flags);
    visit(h.pf_four_cc);
    visit(h.pf_bit_count);
    visit(h.pf_red_mask);
    visit(h.pf_green_mask);
    visit(h.pf_blue_mask);
    visit(h.pf_alpha_mask);
    visit(h.caps);
    visit(h.caps2);
    visit(h.caps3);
    visit(h.caps4);
    visit(h.reserved2);
}

}  // namespace

std::array<uint8_t, dds_header_bytes> DdsHeader::to_bytes() const {
    std::array<uint8_t, dds_header_bytes> bytes{};
    std::size_t at = 0;
    // Shifts put the low byte first whatever the machine's own byte order: 0x20534444 goes out as
    // 44 44 53 20.
    for_each_field(*this, [&](uint32_t value) {
        bytes[at++] = static_cast<uint8_t>(value);
        bytes[at++] = static_cast<uint8_t>(value >> 8);
        bytes[at++] = static_cast<uint8_t>(value >> 16);
        bytes[at++] = static_cast<uint8_t>(value >> 24);
    });
    return bytes;
}

// Reads exactly 128 bytes and judges none of them; the magic, sizes and counts come back as
// stored, and the caller decides what to accept.
DdsHeader DdsHeader::from_bytes(const uint8_t* bytes) {
    DdsHeader header;
    std::size_t at = 0;
    for_each_field(header, [&](uint32_t& value) {
        value = static_cast<uint32_t>(bytes[at]) | (static_cast<uint32_t>(bytes[at + 1]) << 8) |
                (static_cast<uint32_t>(bytes[at + 2]) << 16) | (static_cast<uint32_t>(bytes[at + 3]) << 24);
        // One word per visited field, so 32 visits end at byte 128.
        at += 4;
    });
    return header;
}

}  // namespace dxtkit
