#include "image_fixtures.h"

#include <algorithm>
#include <cstring>

#include "utility/data_store.h"

namespace kst::testing {

Archive MemoryFiles::open(const std::string& path, const std::string&) {
    const auto found = files_.find(path);
    if (found == files_.end()) return Archive();
    ++opens_;
    const Bytes& bytes = found->second;
    auto* store = new ConstMemoryDataStore(bytes.data(), static_cast<uint32_t>(bytes.size()));
    return Archive(path, store, 0, growable_ ? 0 : bytes.size(), growable_);
}

void MemoryFiles::list(std::vector<std::string>& out, const std::string&, const std::string&, bool directories) {
    if (directories) return;
    for (const auto& entry : files_) out.push_back(entry.first);
}

void put_le16(Bytes& bytes, size_t at, uint32_t value) {
    bytes[at] = static_cast<uint8_t>(value);
    bytes[at + 1] = static_cast<uint8_t>(value >> 8);
}

void put_le32(Bytes& bytes, size_t at, uint32_t value) {
    for (size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

void append(Bytes& bytes, const Bytes& more) {
    // resize and copy rather than insert: g++ 12 warns falsely about insert into a freshly sized vector.
    const size_t at = bytes.size();
    bytes.resize(at + more.size());
    if (!more.empty()) std::memcpy(bytes.data() + at, more.data(), more.size());
}

Bytes make_tga(const TgaFields& fields) {
    Bytes bytes(18, 0);
    bytes[0] = static_cast<uint8_t>(fields.id.size());
    bytes[1] = fields.colour_map_type;
    bytes[2] = fields.image_type;
    put_le16(bytes, 3, fields.first_entry);
    put_le16(bytes, 5, fields.map_length);
    bytes[7] = fields.entry_size;
    put_le16(bytes, 12, fields.width);
    put_le16(bytes, 14, fields.height);
    bytes[16] = fields.depth;
    bytes[17] = fields.descriptor;
    append(bytes, fields.id);
    append(bytes, fields.map);
    append(bytes, fields.pixels);
    return bytes;
}

uint32_t four_cc(const char* code) {
    return uint32_t(uint8_t(code[0])) | uint32_t(uint8_t(code[1])) << 8 | uint32_t(uint8_t(code[2])) << 16 |
           uint32_t(uint8_t(code[3])) << 24;
}

Bytes make_dds(const DdsFields& fields) {
    Bytes bytes(128, 0);
    bytes[0] = 'D';
    bytes[1] = 'D';
    bytes[2] = 'S';
    bytes[3] = ' ';
    put_le32(bytes, 4, 124);
    put_le32(bytes, 8, fields.flags);
    put_le32(bytes, 12, fields.height);
    put_le32(bytes, 16, fields.width);
    put_le32(bytes, 20, fields.linear_size);
    put_le32(bytes, 28, fields.mip_count);
    put_le32(bytes, 76, 32);
    put_le32(bytes, 84, fields.four_cc);
    put_le32(bytes, 88, fields.bit_count);
    put_le32(bytes, 92, fields.red_mask);
    put_le32(bytes, 96, fields.green_mask);
    put_le32(bytes, 100, fields.blue_mask);
    put_le32(bytes, 104, fields.alpha_mask);
    put_le32(bytes, 112, fields.caps2);
    append(bytes, fields.data);
    return bytes;
}

DdsFields dds_a8r8g8b8(uint32_t width, uint32_t height, uint32_t mip_count) {
    DdsFields fields;
    fields.width = width;
    fields.height = height;
    fields.mip_count = mip_count;
    fields.bit_count = 32;
    fields.alpha_mask = 0xFF000000;
    fields.red_mask = 0x00FF0000;
    fields.green_mask = 0x0000FF00;
    fields.blue_mask = 0x000000FF;
    return fields;
}

DdsFields dds_block(const char* code, uint32_t width, uint32_t height, uint32_t mip_count) {
    DdsFields fields;
    fields.width = width;
    fields.height = height;
    fields.mip_count = mip_count;
    fields.four_cc = four_cc(code);
    return fields;
}

Bytes make_mip2(uint32_t kind, uint32_t format, uint32_t width, uint32_t height, uint32_t levels,
                const Bytes& palette, const Bytes& data) {
    Bytes bytes(24, 0);
    bytes[0] = 'M';
    bytes[1] = 'I';
    bytes[2] = 'P';
    bytes[3] = '2';
    put_le32(bytes, 4, kind);
    put_le32(bytes, 8, format);
    put_le32(bytes, 12, width);
    put_le32(bytes, 16, height);
    put_le32(bytes, 20, levels);
    append(bytes, palette);
    append(bytes, data);
    return bytes;
}

Bytes make_mip_old(uint32_t format, uint32_t width, uint32_t height, const Bytes& data) {
    Bytes bytes(16, 0);
    put_le32(bytes, 0, 0x4B53C446);
    put_le32(bytes, 4, format);
    put_le32(bytes, 8, width);
    put_le32(bytes, 12, height);
    append(bytes, data);
    return bytes;
}

Bytes pattern(size_t count, uint32_t seed) {
    Bytes bytes(count);
    uint32_t state = seed * 2654435761u + 1;
    for (auto& byte : bytes) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<uint8_t>(state >> 16);
    }
    return bytes;
}

bool Guarded::guards_intact() const {
    const auto intact = [](uint8_t b) { return b == guard_value; };
    return std::all_of(bytes_.begin(), bytes_.begin() + guard, intact) &&
           std::all_of(bytes_.end() - guard, bytes_.end(), intact);
}

uint32_t Guarded::word(size_t index, uint32_t bytes) const {
    uint32_t value = 0;
    for (uint32_t i = 0; i < bytes; ++i) value |= uint32_t{data()[index * bytes + i]} << (8 * i);
    return value;
}

}  // namespace kst::testing
