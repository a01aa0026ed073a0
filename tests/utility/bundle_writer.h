#pragma once

#include <cstdint>
#include <string>

#include "utility/bundle.h"

namespace kst::testing {

// Lays out whole bundle files for tests: the header, the index (written by the engine's own index writer,
// with the base that puts the file data right after it) and the packed files' bytes.
class BundleWriter {
public:
    explicit BundleWriter(uint32_t version = 2) : version_(version) {}

    // Paths are "/"-separated; missing folders are made present. Flags 0 mark the entry removed.
    void add_file(const std::string& path, const std::string& bytes, uint8_t flags = 1);
    void add_folder(const std::string& path, uint8_t flags = 1);

    std::string build() const;
    // The index bytes alone, with file offsets counted from the start of the data.
    std::string index_bytes(uint32_t base = 0) const;

private:
    BundleFolder& folder_of(const std::string& path, std::string& leaf);

    uint32_t version_;
    BundleFolder root_;
    std::string data_;
};

// The 16 header bytes.
std::string bundle_header(uint32_t version);

}  // namespace kst::testing
