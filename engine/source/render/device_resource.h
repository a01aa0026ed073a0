#pragma once

#include <cstdint>

namespace kst {

// Marks an object for which the device keeps data of its own. The word is the device's; it holds 32 bits,
// never a pointer.
struct DeviceResource {
    uint32_t device_word = 0;
};

}  // namespace kst
