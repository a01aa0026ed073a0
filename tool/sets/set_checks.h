#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "tool/sets/set_definition.h"

// The one place where the settings of a set are judged; every stage that acts on a set asks here.
namespace sheetcook {

// Every set: drop_mips between 0 and 31 and nr_mips not negative. Throws std::runtime_error naming the set.
void check_set_settings(const SetDefinition& set);

// An atlas set: its size between 1 and max_image_side on both axes and its pads not negative (what would make the
// atlas extent meaningless, or a box smaller than its texture), then what every set needs.
void check_atlas_settings(const SetDefinition& set);

// nr_mips not negative, for stages that hold the value without its set.
void check_nr_mips(int32_t nr_mips, const std::string& set_name);

// The failure of a cube map met where an atlas needs a flat texture.
std::runtime_error cube_in_atlas_error(const std::string& path);

}  // namespace sheetcook
