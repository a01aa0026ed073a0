// Look-ups of a run made after its load.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>

#include "platform/directory.h"
#include "tests/support/temp_dir.h"
#include "tool/log/log_channels.h"
#include "tool/run/driver.h"
#include "utility/virtual_file_system.h"

namespace sheetcook {
namespace {

using kst::testing::ScratchDir;

void write_file(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// The files a load read are recorded as sources after it, each looked up again, and each autofill set looks for
// its positions file: names spelled otherwise than on the disk, beside many other files, read that folder once
// for the run, not once per name.
TEST(RunLookups, NamesBesideACrowdedFolderAreLookedUpWithOneReadingOfIt) {
    constexpr int names = 20;
    struct Shape {
        const char* what;
        std::string (*item)(int i, ScratchDir& dir);  // writes what the item needs and gives its element
    };
    const Shape shapes[] = {
        {"included files named in another case",
         [](int i, ScratchDir& dir) {
             const std::string name = "Inc" + std::to_string(i) + ".xml";
             write_file(dir.file(name), "<r/>");
             return "<xi:include href=\"" + name + "\"/>";
         }},
        {"autofill sets without a positions file",
         [](int i, ScratchDir&) { return "<atlas name=\"a" + std::to_string(i) + "\" autofill=\"lm\"/>"; }},
    };
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.what);
        uint64_t entries_read[2] = {0, 0};
        for (int k = 0; k < 2; ++k) {
            const int others = 300 << k;
            ScratchDir dir;
            for (int i = 0; i < others; ++i) {
                write_file(dir.file("other" + std::to_string(i) + ".txt"), "");
                write_file(dir.file("textures/lm/other" + std::to_string(i) + ".txt"), "");
            }
            std::string sets = "<root>";
            for (int i = 0; i < names; ++i) sets += shape.item(i, dir);
            write_file(dir.file("sets.xml"), sets + "</root>");
            kst::VirtualFileSystem vfs;
            ScopedLogCapture capture;
            const auto nothing = [](SetDefinition&, const std::string&, const RunOptions&) {};
            const uint64_t before = kst::platform::lookup_work().entries_read;
            process_set_definitions(dir.file("textures"), dir.file("sets.xml"), dir.file("out") + "/", RunOptions(),
                                    SetBackends{nothing, nothing, nothing});
            entries_read[k] = kst::platform::lookup_work().entries_read - before;
            EXPECT_EQ(capture.errors(), "");
            EXPECT_LE(entries_read[k], uint64_t(4 * (others + names) + 64)) << others << " other files";
        }
        EXPECT_LE(entries_read[1], 2 * entries_read[0] + 64);
    }
}

// The run's own look-ups of the definitions file and of its parse cache, refused by the system: the file is named
// as given, with the system's reason and never in the engine's form, and a cache that cannot be looked up is passed
// over as a damaged one is. Returns the failure's text, or "" and the warnings in `warnings`.
std::string run_definitions(const std::string& set_file, const ScratchDir& dir, std::string* warnings = nullptr) {
    kst::VirtualFileSystem vfs;
    ScopedLogCapture capture;
    const auto nothing = [](SetDefinition&, const std::string&, const RunOptions&) {};
    std::string failure;
    try {
        process_set_definitions(dir.file("textures"), set_file, dir.file("out") + "/", RunOptions(),
                                SetBackends{nothing, nothing, nothing});
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (warnings) *warnings = capture.warnings();
    return failure;
}

TEST(RunLookups, RefusedLookUpsOfTheDefinitionsNameTheFileAndTheReason) {
    struct Row {
        const char* what;
        const char* folder;  // of the scratch folder, holding the definitions
        const char* reason;  // the system's, which the failure ends with
    };
    const Row rows[] = {
        {"the definitions below a link loop", "loop", "Too many levels of symbolic links"},
        {"the definitions below a folder nobody may search (run as nobody)", "sec", "Permission denied"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ScratchDir dir;
        ASSERT_EQ(::symlink("loop", dir.file("loop").c_str()), 0);
        ASSERT_EQ(::mkdir(dir.file("sec").c_str(), 0700), 0);
        write_file(dir.file("sec/sets.xml"), "<root/>");
        const std::string set_file = dir.file(row.folder) + "/sets.xml";
        std::string failure;
        if (std::string(row.folder) != "sec") {
            failure = run_definitions(set_file, dir);
        } else {
            // As a user the folder refuses; the superuser would search it whatever its mode.
            int pipe_ends[2];
            ASSERT_EQ(::pipe(pipe_ends), 0);
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                ::close(pipe_ends[0]);
                if (::geteuid() == 0 && ::setresuid(65534, 65534, 65534) != 0) ::_exit(2);
                const std::string text = run_definitions(set_file, dir);
                ::_exit(::write(pipe_ends[1], text.data(), text.size()) == ssize_t(text.size()) ? 0 : 3);
            }
            ::close(pipe_ends[1]);
            char buffer[4096];
            ssize_t got;
            while ((got = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0) failure.append(buffer, size_t(got));
            ::close(pipe_ends[0]);
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
        EXPECT_EQ(failure.rfind("Failure loading set definitions from " + set_file + ": ", 0), 0u) << failure;
        EXPECT_NE(failure.find(row.reason), std::string::npos) << failure;
        EXPECT_EQ(failure.find(".cpp("), std::string::npos) << failure;
        EXPECT_EQ(failure.find('\\'), std::string::npos) << failure;
    }
    // A link loop at the cache's name beside the definitions: the definitions are read, the cache passed over.
    ScratchDir dir;
    write_file(dir.file("sets.xml"), "<root/>");
    ASSERT_EQ(::symlink("sets.xml.bin", dir.file("sets.xml.bin").c_str()), 0);
    std::string warnings;
    EXPECT_EQ(run_definitions(dir.file("sets.xml"), dir, &warnings), "");
    EXPECT_EQ(warnings.rfind("Ignored the parse cache ", 0), 0u) << warnings;
    EXPECT_NE(warnings.find(" and read " + dir.file("sets.xml") + " itself: "), std::string::npos) << warnings;
    EXPECT_NE(warnings.find("Too many levels of symbolic links"), std::string::npos) << warnings;
    EXPECT_EQ(warnings.find(".cpp("), std::string::npos) << warnings;
}

// An include through a link loop: the failure names the include as written, and blames the loop, not the folder that
// holds it, with the system's reason.
TEST(RunLookups, AnIncludeThroughALinkLoopSaysWhereAndWhy) {
    ScratchDir dir;
    ASSERT_EQ(::symlink("loop", dir.file("loop").c_str()), 0);
    write_file(dir.file("sets.xml"), R"(<root><xi:include href="loop/Inc.xml"/></root>)");
    const std::string failure = run_definitions(dir.file("sets.xml"), dir);
    EXPECT_EQ(failure, "Failure loading set definitions from " + dir.file("sets.xml") +
                           ": cannot tell whether loop/Inc.xml (included from " + dir.file("sets.xml") +
                           ") exists: " + dir.file("loop") + ": Too many levels of symbolic links")
        << failure;
}

}  // namespace
}  // namespace sheetcook
