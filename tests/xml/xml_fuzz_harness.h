#pragma once

#include <cstddef>
#include <cstdint>

namespace kst::test {

// Parses one input as an XML document, with includes over a small in-memory file system, once with errors
// reaching the caller and once with them swallowed, then parses a clean document into the same object. Any
// error of the reader is an expected outcome; anything else (a crash, a sanitizer report, a hang, another
// exception type) is a fault.
void xml_fuzz_one_input(const uint8_t* data, size_t size);

// Reads one input as a parse cache file; what reads without error must write and read back to the same tree.
void xml_cache_fuzz_one_input(const uint8_t* data, size_t size);

}  // namespace kst::test
