#pragma once

#include <cstddef>
#include <string>

namespace kst {

// The canonical form of a looked-up path: "/" becomes "\", A to Z are lowered, runs of separators collapse
// to one, leading separators go (one stays with keep_leading_separator) and the text ends in exactly one
// separator when trailing_separator is set, none otherwise. ".." is kept as it is.
std::string normalize_path(const std::string& path, bool trailing_separator = false,
                           bool keep_leading_separator = false);

// The position of the last "/" or "\", or npos.
std::size_t last_separator(const std::string& path);

// The text up to and including the last separator; the whole text when it holds none.
std::string path_directory(const std::string& path);

// The text after the last separator; the whole text when it holds none.
std::string path_filename(const std::string& path);

// name alone for an empty directory, directory + name when it ends in a separator, else joined by "\".
std::string path_join(const std::string& directory, const std::string& name);

// Both look at the last "." anywhere in the text, separators included.
std::string path_without_extension(const std::string& path);
std::string path_extension(const std::string& path);

}  // namespace kst
