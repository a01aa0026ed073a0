#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "mem_file_system.h"
#include "utility/virtual_file_system.h"
#include "xml/xml_document.h"
#include "xml/xml_limits.h"

namespace kst::test {

// The process-wide virtual file system with a memory file system mounted at its root, for one test.
class MemVfs {
public:
    MemVfs() { vfs.mount("/", &files, false); }
    VirtualFileSystem vfs;
    MemFileSystem files;
};

// Restores the XML limits and switches that a test changed.
class ScopedXMLSettings {
public:
    ScopedXMLSettings() : limits_(xml_limits()), switches_(xml_switches()) {}
    ~ScopedXMLSettings() {
        xml_limits() = limits_;
        xml_switches() = switches_;
    }
    ScopedXMLSettings(const ScopedXMLSettings&) = delete;
    ScopedXMLSettings& operator=(const ScopedXMLSettings&) = delete;

private:
    XMLLimits limits_;
    XMLSwitches switches_;
};

// The message of the error that parsing the text raises, or "no error".
std::string parse_error_of(const std::string& text);

// What a document holds once `read` has filled it: the growth of the bytes the process keeps allocated, measured
// while the document lives. message receives the text of an error read raised ("no error" without one). -1 in a
// build that counts no allocations.
int64_t bytes_held_after(const std::function<void(XMLDocument&)>& read, std::string& message);

}  // namespace kst::test
