#pragma once

#include <string>

#include "tool/pack/atlas.h"

// The mapping file "tdb_atlas_set.xml" that tells the engine where each texture lies in an atlas, and the text
// forms shared with the texture-set list.
namespace sheetcook {

// Writes the mapping file for the atlas's current placements (boxes as baking left them). Lines end in "\r\n".
// Throws std::runtime_error "Failure writing " + path when the file cannot be opened or written.
void write_mapping_file(const Atlas& atlas, const std::string& path, const std::string& atlas_name,
                        const std::string& category, bool allow_autoload);

// The text write_mapping_file writes, and the writing of it.
std::string mapping_file_text(const Atlas& atlas, const std::string& atlas_name, const std::string& category,
                              bool allow_autoload);
void write_mapping_text(const std::string& path, const std::string& text);

// A float with six significant digits, no trailing zeros and an exponent of at least three digits
// (0.5, 0.000244141, 6.10352e-005).
std::string format_mapping_float(float value);

// The text with & < > " replaced by their entities; anything else unchanged.
std::string escape_attribute(const std::string& text);

// ` name="value"` with the value escaped.
std::string attribute_text(const std::string& name, const std::string& value);

}  // namespace sheetcook
