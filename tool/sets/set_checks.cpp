/*
 * Checks run from atlas settings to common ones to nr_mips, and the first bad value throws, so
 * later faults go unreported.
 */
#include "tool/sets/set_checks.h"

#include "tool/image/image_formats.h"

namespace sheetcook {

void check_nr_mips(int32_t nr_mips, const std::string& set_name) {
    if (nr_mips < 0) {
        throw std::runtime_error("nr_mips must not be negative in set " + set_name);
    }
}

void check_set_settings(const SetDefinition& set) {
    // The set reader shifts 32-bit sizes right by drop_mips, so 31 is the largest defined shift
    // and 32 would be undefined.
    if (set.drop_mips < 0 || set.drop_mips > 31) {
        throw std::runtime_error("drop_mips must be between 0 and 31 in set " + set.name);
    }
    check_nr_mips(set.nr_mips, set.name);
}

void check_atlas_settings(const SetDefinition& set) {
    if (set.width < 1 || set.width > max_image_side || set.height < 1 || set.height > max_image_side) {
        throw std::runtime_error("Atlas size out of range in set " + set.name);
    }
    if (set.pad_texels_u < 0 || set.pad_texels_v < 0) {
        throw std::runtime_error("pad_texels must not be negative in set " + set.name);
    }
    check_set_settings(set);
}

// Only builds the error; the caller has to throw it.
std::runtime_error cube_in_atlas_error(const std::string& path) {
    return std::runtime_error("Unable to insert cube texture in atlas; " + path);
}

}  // namespace sheetcook
