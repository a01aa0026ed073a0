#pragma once

#include <map>
#include <string>

#include "image/image_producer.h"

namespace kst {

// Makes a new, closed reader with an empty path and no file system.
using ImageParserFactory = ImageParser* (*)();

// Sets the reader for a file extension (with its dot, e.g. ".tga"); a second registration replaces the first.
void register_image_parser(const std::string& extension, ImageParserFactory factory);
// The reader for an extension, or null.
ImageParserFactory find_image_parser(const std::string& extension);
// Extensions in byte-wise order, as GeneralImageParser tries them.
const std::map<std::string, ImageParserFactory>& image_parser_registry();
// Registers the engine's readers: ".tga", ".dds" and ".mip", in that order.
void register_builtin_image_parsers();

}  // namespace kst
