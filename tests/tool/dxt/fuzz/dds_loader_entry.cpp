/*
 * Feeds one byte buffer to the DXT reader twice, with a level limit of 0 and of 1, then hands it
 * to probe_and_load. An accepted image whose level buffers do not match their dimensions traps, so
 * the fuzzer records it as a crash.
 */
#include "dds_loader_entry.h"

#include <algorithm>
#include <cstring>

#include "probe_load_agreement.h"
#include "tool/dxt/dxt_kit.h"

namespace dxtkit::fuzz {

namespace {

struct Bytes {
    const uint8_t* data;
    size_t size;
    size_t position;
};

int read_bytes(void* buffer, std::size_t count, void* user_data) {
    auto* in = static_cast<Bytes*>(user_data);
    // position never passes size, so the subtraction cannot wrap; a short read fails whole and
    // copies nothing.
    if (count > in->size - in->position) {
        return -1;
    }
    std::memcpy(buffer, in->data + in->position, count);
    in->position += count;
    return 0;
}

}  // namespace

void read_dds_file(const uint8_t* data, size_t size) {
    for (uint32_t max_levels : {0u, 1u}) {
        Bytes in{data, size, 0};
        DxtImage image;
        if (dxt_read_dds(image, kPF_RGBA, max_levels, &read_bytes, &in, size) == kOk) {
            for (std::size_t k = 0; k < image.level_count(); ++k) {
                const DxtLevel& level = image.level(k);
                if (level.rgba.size() != std::size_t{4} * level.width * level.height) {
                    __builtin_trap();
                }
            }
        }
    }
    sheetcook::fuzz::probe_and_load(data, size, "dds");
}

}  // namespace dxtkit::fuzz
