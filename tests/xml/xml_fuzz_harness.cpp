/*
 * Runs arbitrary bytes through the XML parser and the parse cache reader. Errors derived from
 * std::runtime_error, which include the archive's range error, are swallowed; other exceptions
 * escape, and a broken check traps. Both entry points tighten the limits first, so that hostile
 * nesting or expansion ends quickly.
 */
#include "xml_fuzz_harness.h"

#include <stdexcept>
#include <string>

#include "utility/archive.h"
#include "utility/data_store.h"
#include "xml/xml_document.h"
#include "xml_test_support.h"

namespace kst::test {

namespace {

void parse_once(const std::string& text, bool rethrow) {
    xml_switches().rethrow = rethrow;
    XMLDocument document;
    try {
        document.parse_text(text);
        (void)document.get_text();
        // Copies and compares whatever tree the parse left, even a partial one.
        XMLNode copy(document);
        (void)(copy == document);
    } catch (const std::runtime_error&) {
    }
    // A clean parse into the same document must not see anything left over.
    if (!document.parse_text("<r><o>@A</o></r>") || document.child(0)->get_text() != "@A") __builtin_trap();
}

}  // namespace

void xml_fuzz_one_input(const uint8_t* data, size_t size) {
    ScopedXMLSettings settings;
    XMLLimits& limits = xml_limits();
    limits.max_element_depth = 64;
    limits.max_expansion_bytes = 64u << 10;
    limits.max_total_expansion_bytes = 1u << 20;
    limits.max_includes = 16;
    limits.max_substitutions = 1000;
    limits.max_reread_rounds = 64;

    MemVfs vfs;
    vfs.files.add("a.xml", "<a><xdefine name=\"A\" value=\"1\"/><x v=\"@A\"/><xi:include href=\"sub/b.xml\"/></a>");
    vfs.files.add("sub/b.xml", "<b><y/><xdefine name=\"F(p)\" expression=\"$p*2\"/>text</b>");
    // This file includes itself, which lets an input reach an include cycle.
    vfs.files.add("c.xml", "<c><xi:include href=\"c.xml\"/></c>");

    const std::string text(reinterpret_cast<const char*>(data), size);
    parse_once(text, true);
    parse_once(text, false);
}

void xml_cache_fuzz_one_input(const uint8_t* data, size_t size) {
    ScopedXMLSettings settings;
    xml_limits().max_element_depth = 64;
    XMLDocument document;
    Archive in("fuzz.bin", new ConstMemoryDataStore(data, uint32_t(size)), 0, size, false);
    try {
        // The header has to be read first, and the body only when its version matches.
        if (document.read_cache_header(in) != XMLDocument::cache_version) return;
        document.read_cache(in);
    } catch (const std::runtime_error&) {
        return;
    }
    auto* store = new MemoryDataStore();
    Archive out("again.bin", store, 0, 0, true);
    document.write_cache(out);
    XMLDocument again;
    Archive back("again.bin", new ConstMemoryDataStore(store->data(), store->size()), 0, store->size(), false);
    // Stands outside the try block: failing to read data just written is a fault.
    again.read_cache(back);
    // The casts compare the trees alone, so the list of included files needs its own check.
    if (!(static_cast<const XMLNode&>(again) == static_cast<const XMLNode&>(document))) __builtin_trap();
    if (again.included_files() != document.included_files()) __builtin_trap();
}

}  // namespace kst::test
