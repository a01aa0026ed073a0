/*
 * Keeps one process-wide map from file extension to the function that makes a reader for it.
 * Registration writes the map and lookup reads it, both through registry(). Nothing here adds the
 * built-in readers until register_builtin_image_parsers is called.
 */
#include "image/image_parser_registry.h"

#include "image/dds_image_parser.h"
#include "image/mip_image_parser.h"
#include "image/targa_image_parser.h"

namespace kst {

namespace {

// Made on first use, so registrations from other static initialisers find it ready.
std::map<std::string, ImageParserFactory>& registry() {
    static std::map<std::string, ImageParserFactory> factories;
    return factories;
}

}  // namespace

void register_image_parser(const std::string& extension, ImageParserFactory factory) {
    registry()[extension] = factory;
}

ImageParserFactory find_image_parser(const std::string& extension) {
    // Uses find, because operator[] would insert a null factory for an unknown extension.
    const auto found = registry().find(extension);
    return found != registry().end() ? found->second : nullptr;
}

const std::map<std::string, ImageParserFactory>& image_parser_registry() { return registry(); }

void register_builtin_image_parsers() {
    register_image_parser(".tga", &create_targa_image_parser);
    register_image_parser(".dds", &create_dds_image_parser);
    register_image_parser(".mip", &create_mip_image_parser);
}

}  // namespace kst
