// Runs over set definitions with one allocation refused, each in its turn: a run either ends for want of memory or
// gives what it gives with memory to spare.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "allocation_budget.h"
#include "tests/support/temp_dir.h"
#include "tests/tool/index/texture_files.h"
#include "tool/log/log_channels.h"
#include "tool/run/driver.h"
#include "utility/virtual_file_system.h"

namespace sheetcook {
namespace {

struct Outcome {
    bool refused = false;  // whether an allocation was refused
    // Set only once the call has returned, so a run that ended by an exception keeps false and its
    // sets may be cut short.
    bool completed = false;
    std::string sets;      // each set given with its textures' positions
    std::string messages;  // the warnings and errors of the run
};

// Counts the entries of /proc/self/fd. The descriptor that the listing itself opens is in each
// count, so it cancels out when two counts are subtracted.
int open_descriptors() {
    return int(
        std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator()));
}

// An autofill set whose folder has a positions file; the first run leaves the parse caches that later runs probe.
class SetDefinitionsShortMemory : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new kst::testing::ScratchDir;
        testing::write_tga(dir_->file("tex/lm/a.tga"), 4, 4);
        testing::write_tga(dir_->file("tex/lm/b.tga"), 4, 4);
        std::ofstream(dir_->file("tex/lm/lightmap_positions.xml"))
            << R"(<p><p name="a" position="1 2 3"/><p name="b" position="4 5 6"/></p>)";
        std::ofstream(dir_->file("sets.xml"))
            << R"(<root><atlas name="z" width="64" height="64" autofill="lm"/></root>)";
        // The run with memory to spare comes before the first count of descriptors, so what a
        // first run leaves open for the process is not taken for a leak of the short runs.
        spare_ = run(0);
        const int before = open_descriptors();
        // Ends at the first run that finishes with fewer than n allocations, where nothing was
        // refused. That run is not kept, so short_[i] is the run whose allocation i + 1 was
        // refused.
        for (std::size_t n = 1;; ++n) {
            const Outcome outcome = run(n);
            if (!outcome.refused) break;
            short_.push_back(outcome);
        }
        descriptors_left_ = open_descriptors() - before;
    }
    static void TearDownTestSuite() { delete dir_; }

    // With the n-th allocation refused (none for 0).
    static Outcome run(std::size_t n) {
        // The file system and the log capture are made before the budget is set, so n counts from
        // the start of the call and not from their construction.
        Outcome outcome;
        kst::VirtualFileSystem vfs;
        ScopedLogCapture capture;
        // Serves as all three backends, so no images are made. Its strings grow while the budget
        // is set, so a refusal can fall in here too.
        const auto record = [&outcome](SetDefinition& set, const std::string&, const RunOptions&) {
            outcome.sets += set.name + ":";
            for (const TextureRef& texture : set.textures)
                outcome.sets +=
                    " " + std::to_string(texture.info->position.x) + "," + std::to_string(texture.info->position.y);
            outcome.sets += ";";
        };
        const auto call = [&] {
            process_set_definitions(dir_->file("tex"), dir_->file("sets.xml"), dir_->file("out") + "/", RunOptions(),
                                    SetBackends{record, record, record});
        };
        // Called outside the try block: a failure with memory to spare escapes instead of passing
        // for a run that did not complete.
        if (n == 0) {
            call();
            outcome.completed = true;
        } else {
            kst::testing::fail_request(n, false);
            try {
                call();
                outcome.completed = true;
            } catch (const std::exception&) {
            }
            // The refusals are read before the budget is cleared, and it is cleared before the
            // messages are joined below, which allocates.
            outcome.refused = kst::testing::refused_allocations() != 0;
            kst::testing::clear_allocation_budget();
        }
        outcome.messages = capture.warnings() + capture.errors();
        return outcome;
    }

    // Static because the runs are made once for the suite and each test reads the same results.
    static kst::testing::ScratchDir* dir_;
    static Outcome spare_;
    static std::vector<Outcome> short_;
    static int descriptors_left_;
};

kst::testing::ScratchDir* SetDefinitionsShortMemory::dir_ = nullptr;
Outcome SetDefinitionsShortMemory::spare_;
std::vector<Outcome> SetDefinitionsShortMemory::short_;
int SetDefinitionsShortMemory::descriptors_left_ = 0;

TEST_F(SetDefinitionsShortMemory, EveryRunThatCompletesGivesThePositionsOfTheFile) {
    // Position "1 2 3" gives "1.000000,2.000000": std::to_string writes six decimals, and z is not
    // recorded.
    ASSERT_EQ(spare_.sets, "z: 1.000000,2.000000 4.000000,5.000000;");
    // Without this floor, a budget that refused nothing would leave short_ empty and the loop
    // would pass having checked nothing.
    ASSERT_GT(short_.size(), 100u);
    for (std::size_t i = 0; i < short_.size(); ++i) {
        if (short_[i].completed) {
            EXPECT_EQ(short_[i].sets, spare_.sets) << "allocation " << i + 1;
        }
    }
}

TEST_F(SetDefinitionsShortMemory, NoRunThatCompletesWarnsOfWhatMemoryRunningOutDid) {
    // The baseline must be silent, so the comparison below demands silence of each completed run.
    ASSERT_EQ(spare_.messages, "");
    for (std::size_t i = 0; i < short_.size(); ++i) {
        if (short_[i].completed) {
            EXPECT_EQ(short_[i].messages, spare_.messages) << "allocation " << i + 1;
        }
    }
}

// The difference spans all the short runs, so a descriptor leaked by a single one of them shows.
TEST_F(SetDefinitionsShortMemory, RunsEndedForWantOfMemoryLeaveNoDescriptorOpen) { EXPECT_EQ(descriptors_left_, 0); }

}  // namespace
}  // namespace sheetcook
