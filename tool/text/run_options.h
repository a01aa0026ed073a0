#pragma once

#include <string>

namespace sheetcook {

// The switches and output choices of one run, made by the command line and handed down to every stage that
// acts on them; a default record is a plain run.
struct RunOptions {
    bool draft = false;               // one level per atlas, box filter, quickest compression
    bool color_tag_atlases = false;   // corners of every texture in an atlas turn opaque red
    bool tag_mip_levels = false;      // levels 1 and up of an atlas tinted
    bool write_extra_bitmap = false;  // each atlas also saved as a BMP
    std::string extra_bitmap_path;    // the folder of those BMPs; empty: beside the atlas
    std::string set_pattern;          // only sets whose full name contains it
};

}  // namespace sheetcook
