#pragma once

#include <cstdint>

// The values of the file-service constants that engine callers pass around. They keep the numbers the
// engine's stored settings and callers were written with; only the platform layer interprets them.
namespace kst::platform::file {

// Creation dispositions.
inline constexpr uint32_t create_new = 1;  // the file must not exist yet, not even as a dangling link
inline constexpr uint32_t create_always = 2;
inline constexpr uint32_t open_existing = 3;
inline constexpr uint32_t open_always = 4;

// Desired access.
inline constexpr uint32_t generic_read = 0x80000000u;
inline constexpr uint32_t generic_write = 0x40000000u;

// Share modes are accepted for the callers' sake; Linux has no mandatory sharing rules to express them.
inline constexpr uint32_t share_read = 1;

// Entry attributes.
inline constexpr uint32_t attribute_directory = 0x10;

}  // namespace kst::platform::file
