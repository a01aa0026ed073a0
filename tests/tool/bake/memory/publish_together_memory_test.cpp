#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "bake_fixtures.h"
#include "refusing_allocations.h"
#include "tests/support/temp_dir.h"
#include "tool/bake/texture_set.h"
#include "tool/image/parallel_bands.h"
#include "tool/log/log_channels.h"
#include "tool/text/partial_file.h"
#include "tool/text/unfinished_files.h"

namespace sheetcook {
namespace {

using kst::testing::TempDir;

std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int links_refused(int, const char*, int, const char*) {
    errno = EPERM;
    return -1;
}

// What a group asks of memory per file stays the same when the group is twice as large: the records of its unfinished
// files grow by doubling, not by one file at a time. Each size is measured in a process of its own, from the same
// records, since they keep the room they grew to.
TEST(PublishTogetherShortMemory, AGroupAsksMemoryInProportionToItsFiles) {
    const TempDir dir;
    const auto asked_per_file = [&](int files) {
        int channel[2];
        if (::pipe(channel) != 0) return -1.0;
        const pid_t child = ::fork();
        if (child == 0) {
            const std::string folder = dir.file(std::to_string(files));
            std::filesystem::create_directories(folder);
            const uint64_t before = testing::bytes_asked_on_this_thread();
            PublishTogether group;
            for (int i = 0; i < files; ++i) {
                PartialFile file(folder + "/texture" + std::to_string(i) + ".dds");
                file.write("dds", 3);
                file.publish();
            }
            std::string_view failed;
            const bool committed = group.commit(failed);
            const double asked = committed ? double(testing::bytes_asked_on_this_thread() - before) / files : -1.0;
            ::_exit(::write(channel[1], &asked, sizeof asked) == sizeof asked ? 0 : 1);
        }
        ::close(channel[1]);
        double asked = -1.0;
        if (::read(channel[0], &asked, sizeof asked) != sizeof asked) asked = -1.0;
        ::close(channel[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        return asked;
    };
    const double small = asked_per_file(1000);
    const double large = asked_per_file(2000);
    ASSERT_GT(small, 0.0);
    ASSERT_GT(large, 0.0);
    EXPECT_LT(large, 1.5 * small) << small << " bytes per file for 1000 files, " << large << " for 2000";
}

// A group of files put in place while the committing thread finds no memory from its nth allocation on: whichever
// allocation that is, every target ends all old or all new, and nothing is left under an unfinished name. A texture
// set's files and an atlas's (one of them new), the previous files kept by a second name or moved aside.
TEST(PublishTogetherShortMemory, AGroupPutInPlaceWithoutMemoryIsAllOldOrAllNew) {
    struct Case {
        const char* name;
        std::vector<std::string> files;
        std::vector<std::string> new_files;  // held nothing before
        bool move_aside;
    };
    const Case cases[] = {
        {"texture set", {"u00.dds", "u01.dds", "u02.dds", "tdb_texture_set.xml"}, {}, false},
        {"atlas", {"atlas.png", "atlas.bmp", "tdb_atlas_set.xml"}, {"atlas.bmp"}, false},
        {"texture set, moved aside", {"u00.dds", "u01.dds", "u02.dds", "tdb_texture_set.xml"}, {"u01.dds"}, true},
    };
    for (const Case& c : cases) {
        use_placing_calls(c.move_aside ? &links_refused : nullptr, nullptr);
        bool refused = true;
        for (int64_t nth = 1; refused; ++nth) {
            SCOPED_TRACE(std::string(c.name) + ", allocation " + std::to_string(nth));
            const TempDir dir;
            std::vector<std::string> previous;
            for (const std::string& name : c.files) {
                const bool held = std::find(c.new_files.begin(), c.new_files.end(), name) == c.new_files.end();
                previous.push_back(held ? "old " + name : "");
                if (held) std::ofstream(dir.file(name)) << previous.back();
            }
            bool committed = false;
            std::string not_put_back;
            {
                PublishTogether together;
                std::vector<std::unique_ptr<PartialFile>> files;
                for (const std::string& name : c.files) {
                    files.push_back(std::make_unique<PartialFile>(dir.file(name)));
                    const std::string text = "new " + name;
                    ASSERT_TRUE(files.back()->write(text.data(), text.size()));
                    ASSERT_TRUE(files.back()->publish());
                }
                std::string_view failed;
                testing::refuse_on_this_thread_from(nth);
                try {
                    committed = together.commit(failed);
                    refused = testing::refuse_on_this_thread_from(0);
                } catch (const std::bad_alloc&) {
                    refused = testing::refuse_on_this_thread_from(0);
                }
                not_put_back = together.not_put_back();
            }
            EXPECT_EQ(not_put_back, "");
            EXPECT_EQ(dir.entries().size(), c.files.size() - (committed ? 0 : c.new_files.size()));
            for (std::size_t i = 0; i < c.files.size(); ++i) {
                const std::string path = dir.file(c.files[i]);
                EXPECT_EQ(contents(path), committed ? "new " + c.files[i] : previous[i]) << c.files[i];
                if (!committed && previous[i].empty()) EXPECT_NE(::access(path.c_str(), F_OK), 0) << c.files[i];
            }
        }
    }
    use_placing_calls(nullptr, nullptr);
}

std::atomic<int> renames_seen{0};

// The first rename puts its file in place and takes the thread's memory away; every later one fails.
int renames_fail_after_the_first(int from_folder, const char* from, int to_folder, const char* to) {
    if (++renames_seen == 1) {
        testing::refuse_on_this_thread_from(1);
        return ::renameat(from_folder, from, to_folder, to);
    }
    errno = EIO;
    return -1;
}

// A texture set whose files cannot all be put in place, nor the first one given back, while memory runs out: the
// failure still names the file that failed and why, and says what is where.
TEST(PublishTogetherShortMemory, AnUndoThatFailedIsToldWithoutMemory) {
    set_image_worker_count(1);
    testing::TextureBench bench;
    SetDefinition set;
    set.name = "s";
    set.file_format = TextureFileFormat::PNG;
    set.textures = {testing::TextureBench::ref(bench.add_pattern("first", 8, 8)),
                    testing::TextureBench::ref(bench.add_pattern("second", 8, 8))};
    ScopedLogCapture log;
    bake_texture_set(set, bench.output_root(), RunOptions());
    use_placing_calls(nullptr, &renames_fail_after_the_first);
    std::string text;
    try {
        bake_texture_set(set, bench.output_root(), RunOptions());
    } catch (const std::exception& error) {
        testing::refuse_on_this_thread_from(0);
        text = error.what();
    }
    testing::refuse_on_this_thread_from(0);
    use_placing_calls(nullptr, nullptr);
    set_image_worker_count(0);
    const std::string failed =
        "Error saving image to file " + bench.out("s/second.png") +
        ": the file cannot be written (Input/output error); not put back: " + bench.out("s/first.png") +
        " holds this run's file and the previous one is ";
    EXPECT_EQ(text.rfind(failed, 0), 0u) << text;
    const std::string end = " (Input/output error) (set s)";
    EXPECT_TRUE(text.size() > end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0) << text;
}

}  // namespace
}  // namespace sheetcook
