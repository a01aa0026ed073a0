#include "tool/bake/background_saves.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bake_fixtures.h"
#include "tests/support/temp_dir.h"
#include "tool/image/parallel_bands.h"
#include "tool/text/partial_file.h"

namespace sheetcook {
namespace {

using testing::error_of;
using testing::TempDir;

class BackgroundSavesTest : public ::testing::Test {
protected:
    void SetUp() override { set_image_worker_count(4); }
    void TearDown() override { set_image_worker_count(0); }

    // A save that waits, logs, writes its file and logs again.
    std::function<void()> save(const std::string& name, int wait_ms, bool fail = false) {
        return [this, name, wait_ms, fail] {
            std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
            log_line(debug_log, "saving " + name);
            if (fail) throw std::runtime_error("save " + name + " failed");
            const std::string path = dir_.file(name);
            write_whole_file(path, name.data(), name.size());
            // Put in place only once the first save's file is.
            const bool earlier_in_place = std::filesystem::exists(dir_.file("a"));
            log_line(debug_log, std::string("saved ") + name + (earlier_in_place ? "" : " before a"));
        };
    }

    TempDir dir_;
};

// Later saves that finish first still put their files in place after the earlier ones, and everything logged comes
// out in the order of a run that saves as it goes.
TEST_F(BackgroundSavesTest, FilesAndLogFollowTheOrderHandedIn) {
    ScopedLogCapture log;
    {
        BackgroundSaves saves;
        log_line(debug_log, "bake a");
        saves.run(100, {dir_.file("a")}, save("a", 40));
        EXPECT_TRUE(saves.writes(dir_.file("a")));
        log_line(debug_log, "bake b");
        saves.run(100, {dir_.file("b")}, save("b", 0));
        log_line(warnings_log, "warning after b");
        log_line(debug_log, "bake c");
        saves.run(100, {dir_.file("c")}, save("c", 0));
        saves.finish();
        log_line(debug_log, "end");
        EXPECT_FALSE(saves.writes(dir_.file("a")));
    }
    EXPECT_EQ(log.debug(), "bake a\nsaving a\nsaved a\nbake b\nsaving b\nsaved b\nbake c\nsaving c\nsaved c\nend\n");
    EXPECT_EQ(log.warnings(), "warning after b\n");
    for (const char* name : {"a", "b", "c"}) EXPECT_TRUE(std::filesystem::exists(dir_.file(name))) << name;
}

// A failed save ends the run where it stood: what the run logged after handing it in is dropped, no later save puts
// its file in place, and its failure comes before a failure of the run's own that happened later.
TEST_F(BackgroundSavesTest, AFailedSaveStopsEverythingAfterIt) {
    ScopedLogCapture log;
    {
        BackgroundSaves saves;
        saves.run(100, {dir_.file("a")}, save("a", 0));
        log_line(debug_log, "bake b");
        saves.run(100, {dir_.file("b")}, save("b", 30, true));
        log_line(debug_log, "bake c");
        saves.run(100, {dir_.file("c")}, save("c", 0));
        log_line(debug_log, "bake d");
        EXPECT_EQ(error_of([&] { saves.finish_after(std::make_exception_ptr(std::runtime_error("run failed"))); }),
                  "save b failed");
    }
    EXPECT_EQ(log.debug(), "saving a\nsaved a\nbake b\nsaving b\n");
    EXPECT_TRUE(std::filesystem::exists(dir_.file("a")));
    EXPECT_FALSE(std::filesystem::exists(dir_.file("c")));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), std::filesystem::directory_iterator()), 1)
        << "no unfinished copies";
}

// A save whose thread finds no memory for the record of its log output fails as a save that throws: the run gets
// std::bad_alloc, the saves before it are in place, and none from it on leaves a file.
TEST_F(BackgroundSavesTest, ASaveWithoutMemoryForItsRecordFailsTheRun) {
    const std::vector<std::string> names = {"a", "b", "c"};
    for (int64_t nth = 1; nth <= 3; ++nth) {
        const TempDir dir;
        {
            BackgroundSaves saves;
            fail_save_recording_at(nth);
            // The failure comes back when the next save is handed in or at the end, whichever finds it done.
            EXPECT_THROW(
                {
                    for (const std::string& name : names) {
                        saves.run(100, {dir.file(name)},
                                  [&dir, name] { write_whole_file(dir.file(name), name.data(), name.size()); });
                    }
                    saves.finish();
                },
                std::bad_alloc)
                << "save " << nth;
            fail_save_recording_at(0);
        }
        for (int64_t i = 0; i < 3; ++i) {
            EXPECT_EQ(std::filesystem::exists(dir.file(names[i])), i + 1 < nth)
                << "save " << nth << ", file " << names[i];
        }
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()),
                  nth - 1)
            << "save " << nth << ": no unfinished copies";
    }
}

// Without a failed save, the run's own failure comes back once the saves are in place and what was logged before it
// is written; files written on the run's own thread wait for the saves before them.
TEST_F(BackgroundSavesTest, TheRunsOwnFailureAndFilesComeAfterTheSaves) {
    ScopedLogCapture log;
    {
        BackgroundSaves saves;
        saves.run(100, {dir_.file("a")}, save("a", 30));
        log_line(debug_log, "set");
        {
            const ScopedPublishCondition after_saves(publish_after_background_saves({}));
            const std::string text = "list";
            ASSERT_TRUE(write_whole_file(dir_.file("list"), text.data(), text.size()));
            EXPECT_TRUE(std::filesystem::exists(dir_.file("a")));
        }
        EXPECT_EQ(error_of([&] { saves.finish_after(std::make_exception_ptr(std::runtime_error("run failed"))); }),
                  "run failed");
    }
    EXPECT_EQ(log.debug(), "saving a\nsaved a\nset\n");
}

// A failed save ends the run as it stood when it was handed in: the folders made after it go again, those still
// empty and still the folders made; a user's folder standing in the place of one is the user's.
TEST_F(BackgroundSavesTest, AFailedSaveRemovesOnlyTheFoldersMadeAfterItThatAreStillThere) {
    namespace fs = std::filesystem;
    struct Case {
        const char* what;
        void (*user_step)(const fs::path& dir);
        const char* kept;
        const char* gone;
    };
    const Case cases[] = {
        {"left as made", [](const fs::path&) {}, "", "set"},
        {"removed and made again",
         [](const fs::path& dir) {
             fs::remove(dir / "set/atlas");
             fs::create_directory(dir / "set/atlas");
         },
         "set/atlas", ""},
        {"the user's folder renamed into its place",
         [](const fs::path& dir) {
             fs::create_directory(dir / "mine");
             fs::remove(dir / "set/atlas");
             fs::rename(dir / "mine", dir / "set/atlas");
         },
         "set/atlas", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir_.path() / "set");
        {
            BackgroundSaves saves;
            saves.run(100, {dir_.file("a")}, save("a", 10, true));
            make_output_folder(dir_.file("set/atlas"));
            c.user_step(dir_.path());
            EXPECT_EQ(error_of([&] { saves.finish(); }), "save a failed");
        }
        if (*c.kept != '\0') {
            EXPECT_TRUE(fs::is_directory(dir_.path() / c.kept)) << c.kept;
        }
        if (*c.gone != '\0') {
            EXPECT_FALSE(fs::exists(dir_.path() / c.gone)) << c.gone;
        }
    }
}

}  // namespace
}  // namespace sheetcook
