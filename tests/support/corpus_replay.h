#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

// Inputs that fuzzers kept, fed again to their entry points in every build so that a fault once found stays
// found.
namespace kst::testing {

// The regular files of the folder in name order; a README.md describing the folder is not an input.
std::vector<std::filesystem::path> corpus_files(const std::filesystem::path& folder);

// Hands every corpus file of the folder to one_input, each under a trace naming the file. Fails the test when
// the folder is missing or holds no input, or when an input escapes one_input with an exception.
void replay_corpus(const std::filesystem::path& folder, void (*one_input)(const uint8_t*, size_t));

// The committed collection of malformed TGA files (kept once, with the engine's image tests).
std::filesystem::path malformed_tga_folder();

// Copies every file of that collection into `folder` (created when missing) as <name>.tga; returns how many.
size_t copy_malformed_tga_files(const std::filesystem::path& folder);

}  // namespace kst::testing
