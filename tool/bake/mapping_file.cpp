/*
 * Turns an atlas's placements into the XML text of its mapping file and writes that text to disk.
 * For each placement, pixel boxes become offsets and scales relative to the atlas size, which are
 * formatted as short decimals and joined with the texture's own settings as attributes. Text is
 * built completely in memory before the file is touched, so formatting and writing are separate
 * steps. Nothing is shared between calls; the output depends on the arguments alone.
 */
#include "tool/bake/mapping_file.h"

#include <cerrno>
#include <cstdio>
#include <stdexcept>

#include "tool/index/texture_info.h"
#include "tool/sets/settings.h"
#include "tool/text/partial_file.h"
#include "tool/text/text_util.h"

namespace sheetcook {

namespace {

// Offset and scale of one placement in the atlas's texture coordinates; 32-bit float arithmetic throughout.
struct MappingValues {
    float u_off, v_off, u_scale, v_scale;
};

// Strips the padding from the box, then divides by the atlas size. The v offset is taken from the
// box's lower edge (y + height), while v_scale stays positive. With x 0, width 64, padding 2 and
// an atlas 128 wide, u_off is 2/128 = 0.015625 and u_scale 60/128 = 0.46875.
MappingValues mapping_values(const Placement& placement, int32_t atlas_width, int32_t atlas_height) {
    const TextureRef& texture = placement.texture;
    const int32_t pu = texture.pad_texels_u;
    const int32_t pv = texture.pad_texels_v;
    const float t = texture.texel_offset;
    const float width = static_cast<float>(atlas_width);
    const float height = static_cast<float>(atlas_height);
    const int32_t left = placement.x + pu;
    const int32_t bottom = placement.y + placement.height - pv;
    const int32_t inner_width = placement.width - 2 * pu;
    const int32_t inner_height = placement.height - 2 * pv;
    MappingValues values;
    if (t == 0.0f) {
        values.u_off = static_cast<float>(left) / width;
        values.v_off = static_cast<float>(bottom) / height;
        values.u_scale = static_cast<float>(inner_width) / width;
        values.v_scale = static_cast<float>(inner_height) / height;
    } else {
        // A tiled axis repeats the whole texture, so its scale keeps every texel.
        values.u_off = (static_cast<float>(left) + t) / width;
        // The offset moves inwards by t on both axes, tiled or not; only the scale depends on
        // tiling. Moving in at both ends is why an untiled scale loses 2t: with t 0.5 and 60 inner
        // texels, 59 remain.
        values.v_off = (static_cast<float>(bottom) - t) / height;
        values.u_scale = placement.tiled_u ? static_cast<float>(inner_width) / width
                                           : (static_cast<float>(inner_width) - 2.0f * t) / width;
        values.v_scale = placement.tiled_v ? static_cast<float>(inner_height) / height
                                           : (static_cast<float>(inner_height) - 2.0f * t) / height;
    }
    return values;
}

// Each number is followed by a blank, the last one too: groups 3 and 7 give "3 7 ", and no groups
// give an empty text.
std::string groups_text(const TextureInfo& info) {
    std::string text;
    for (int32_t group : info.groups) {
        text += int_to_text(group);
        text += ' ';
    }
    return text;
}

}  // namespace

std::string format_mapping_float(float value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.6g", static_cast<double>(value));
    std::string text = buffer;
    // The C library writes at least two exponent digits; the mapping files have always carried three.
    const std::size_t e = text.find('e');
    // Plain decimals have no exponent and pass unchanged. In "6.10352e-05" two digits follow the
    // sign, so one zero goes in before them, giving "6.10352e-005".
    if (e != std::string::npos && e + 1 < text.size()) {
        const std::size_t digits = e + 2;  // after the sign
        const std::size_t count = text.size() - digits;
        if (count < 3) {
            text.insert(digits, 3 - count, '0');
        }
    }
    return text;
}

// Each input character is looked at once, so the & of an inserted entity is not escaped again, but
// one already in the input is. Single quotes can stay because attribute_text encloses values in
// double quotes.
std::string escape_attribute(const std::string& text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': escaped += "&amp;"; break;
            case '<': escaped += "&lt;"; break;
            case '>': escaped += "&gt;"; break;
            case '"': escaped += "&quot;"; break;
            default: escaped += c;
        }
    }
    return escaped;
}

// The leading blank separates attributes, so callers can append one after another. The name is
// written as given, unescaped.
std::string attribute_text(const std::string& name, const std::string& value) {
    return " " + name + "=\"" + escape_attribute(value) + "\"";
}

std::string mapping_file_text(const Atlas& atlas, const std::string& atlas_name, const std::string& category,
                              bool allow_autoload) {
    std::string text = "<atlas_set" + attribute_text("name", atlas_name) + attribute_text("category", category) +
                       attribute_text("allow_autoload", bool_text(allow_autoload)) + ">\r\n";
    for (const Placement& placement : atlas.placements()) {
        const TextureRef& texture = placement.texture;
        // Every placement must have its texture info set; it is dereferenced unchecked.
        const TextureInfo& info = *texture.info;
        const MappingValues values = mapping_values(placement, atlas.width(), atlas.height());
        text += "\t<atlas_mapping";
        // A rename replaces only this attribute; orig_name below keeps the name from the texture
        // info.
        text += attribute_text("texture", texture.rename_to.empty() ? info.name : texture.rename_to);
        text += attribute_text("groups", groups_text(info));
        text += " ";  // u_off has always stood two blanks after groups
        text += attribute_text("u_off", format_mapping_float(values.u_off));
        text += attribute_text("v_off", format_mapping_float(values.v_off));
        text += attribute_text("u_scale", format_mapping_float(values.u_scale));
        text += attribute_text("v_scale", format_mapping_float(values.v_scale));
        text += attribute_text("rotation", int_to_text(texture.rotation));
        text += attribute_text("tiled_u", bool_text(placement.tiled_u));
        text += attribute_text("tiled_v", bool_text(placement.tiled_v));
        text += attribute_text("orig_name", info.name);
        text += attribute_text("orig_mip_filter", mip_filter_name(texture.mip_filter));
        text += attribute_text("orig_forced_width", int_to_text(texture.forced_width));
        text += attribute_text("orig_forced_height", int_to_text(texture.forced_height));
        text += " />\r\n";
    }
    text += "</atlas_set>\r\n";
    return text;
}

void write_mapping_text(const std::string& path, const std::string& text) {
    // Written whole or not at all: a cut-off mapping would read as an atlas with fewer textures.
    errno = 0;
    // errno is cleared beforehand so that a failure that sets none isn't explained by a stale
    // error from an earlier call.
    if (!write_whole_file(path, text.data(), text.size())) {
        throw std::runtime_error("Failure writing " + path + ": " + write_failure_reason(errno));
    }
}

void write_mapping_file(const Atlas& atlas, const std::string& path, const std::string& atlas_name,
                        const std::string& category, bool allow_autoload) {
    write_mapping_text(path, mapping_file_text(atlas, atlas_name, category, allow_autoload));
}

}  // namespace sheetcook
