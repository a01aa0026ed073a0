#include <gtest/gtest.h>

#include <exception>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "refusing_allocations.h"
#include "tests/support/temp_dir.h"
#include "tool/bake/background_saves.h"
#include "tool/image/parallel_bands.h"
#include "tool/text/partial_file.h"

namespace sheetcook {
namespace {

using kst::testing::TempDir;

// A save handed in while the run's thread finds no memory from its nth allocation in the hand-in on: whichever
// allocation that is, before or after the save's thread is made, the hand-in ends with the failure made for the save
// beforehand (or the save is made whole), never with the entry of a running save unwound; the save before it is in
// place either way. With and without a save before it still in progress (held: it starts once the run waits).
TEST(BackgroundSavesShortMemory, AHandInWithoutMemoryEndsWithTheSavesOwnFailure) {
    set_image_worker_count(4);
    for (const bool earlier_in_progress : {false, true}) {
        bool refused = true;
        for (int64_t nth = 1; refused; ++nth) {
            SCOPED_TRACE(std::string(earlier_in_progress ? "after a save in progress" : "the first save") +
                         ", allocation " + std::to_string(nth));
            const TempDir dir;
            const auto write = [&dir](const std::string& name) {
                return [&dir, name] { write_whole_file(dir.file(name), name.data(), name.size()); };
            };
            const std::exception_ptr out_of_memory =
                std::make_exception_ptr(std::runtime_error("saving b: out of memory"));
            std::string failure;
            {
                BackgroundSaves saves;
                hold_background_saves(earlier_in_progress);
                if (earlier_in_progress) {
                    saves.run(100, {dir.file("a")}, write("a"));
                } else {
                    saves.run(100, {dir.file("a")}, write("a"));
                    saves.finish();
                }
                // Made before the refusal: only the hand-in's own allocations are counted.
                std::function<void()> save = write("b");
                const std::vector<std::string> outputs = {dir.file("b")};
                testing::refuse_on_this_thread_from(nth);
                try {
                    saves.run(100, outputs, std::move(save), out_of_memory);
                    refused = testing::refuse_on_this_thread_from(0);
                } catch (const std::exception& error) {
                    refused = testing::refuse_on_this_thread_from(0);
                    failure = error.what();
                }
                if (failure.empty()) saves.finish();
                hold_background_saves(false);
            }
            if (!failure.empty()) EXPECT_EQ(failure, "saving b: out of memory");
            EXPECT_TRUE(std::filesystem::exists(dir.file("a")));
            EXPECT_EQ(std::filesystem::exists(dir.file("b")), failure.empty());
        }
    }
    set_image_worker_count(0);
}

}  // namespace
}  // namespace sheetcook
