#pragma once

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "script/runtime/script_rte.h"
#include "tests/support/error_text.h"
#include "tests/support/temp_dir.h"
#include "utility/virtual_file_system.h"

namespace kst::script::testing {

using kst::testing::error_of;

// A scratch folder mounted as the whole virtual file system, with helpers that lay out script files and give
// them explicit times (a checkout gives every file the same one).
class RuntimeFixture : public ::testing::Test {
protected:
    RuntimeFixture();

    // Writes the file below the folder, making its parent folders.
    void write(const std::string& relative, const std::string& bytes) const;
    std::string read(const std::string& relative) const;
    bool exists(const std::string& relative) const;
    void remove(const std::string& relative) const;
    // Sets the file's last-write time to a fixed base plus the seconds.
    void set_time(const std::string& relative, int seconds) const;
    // A compiled file of the source text, written as the environment writes one.
    void write_compiled(const std::string& relative, const std::string& source, bool with_lines) const;

    // The result of the running script's function, as text.
    static std::string call(ScriptRTE& environment, ScriptRTE::RunningScript* running, const std::string& function);

    kst::testing::ScratchDir dir_;
    VirtualFileSystem files_;
};

}  // namespace kst::script::testing
