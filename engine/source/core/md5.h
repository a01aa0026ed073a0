#pragma once

#include <cstdint>
#include <string>

namespace kst {

// An MD5 digest of one message. Reading the digest pads and finalises the running state in place: a second
// read digests the first read's padding as well and so gives a different value.
class MD5 {
public:
    MD5();
    explicit MD5(const std::string& text);

    void update(const uint8_t* bytes, uint32_t length);
    void update(const std::string& text);

    // The 16 digest bytes.
    std::string raw_digest();
    // The digest as 32 lower-case hexadecimal digits.
    std::string hex_digest();

private:
    void add(const uint8_t* bytes, std::size_t length);
    void finalize();
    void transform(const uint8_t* block);

    uint32_t bit_count_[2];  // message length in bits, low word first
    uint32_t state_[4];      // A, B, C, D
    uint8_t buffer_[64];     // the block being gathered
    uint8_t digest_[16];
};

}  // namespace kst
