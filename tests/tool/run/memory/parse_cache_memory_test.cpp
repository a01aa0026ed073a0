// Whole runs over set definitions and a positions file whose parse caches are there, with one allocation refused,
// each in its turn: a run either ends as memory out or gives what it gives with memory to spare, never passing a
// cache over or a positions file by with a warning.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "allocation_budget.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_dir.h"
#include "tests/tool/index/texture_files.h"
#include "tool/image/parallel_bands.h"
#include "tool/run/command_line.h"
#include "xml/xml_document.h"

namespace sheetcook {
namespace {

struct Outcome {
    bool refused = false;  // whether an allocation was refused
    int exit_code = 0;
    std::string sets;    // each set given with its textures' positions
    std::string output;  // all the run printed
};

// Standard output held in room taken beforehand: what the run prints costs it no allocation of the test's own.
class HeldOutput : public std::streambuf {
public:
    HeldOutput() { setp(bytes_, bytes_ + sizeof bytes_); }
    std::string text() const { return std::string(pbase(), pptr()); }

private:
    char bytes_[1 << 16];
};

class RunsOverParseCaches : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        set_image_worker_count(1);  // the allocation counts are kept by one thread
        dir_ = new kst::testing::ScratchDir;
        testing::write_tga(dir_->file("tex/lm/a.tga"), 4, 4);
        testing::write_tga(dir_->file("tex/lm/b.tga"), 4, 4);
        std::ofstream(dir_->file("tex/lm/lightmap_positions.xml"))
            << R"(<p><p name="a" position="1 2 3"/><p name="b" position="4 5 6"/><xi:include href="more.xml"/></p>)";
        // An include makes the cache list the files it read.
        std::ofstream(dir_->file("tex/lm/more.xml")) << R"(<p name="c" position="7 8 9"/>)";
        std::ofstream(dir_->file("sets.xml")) << R"(<root><xi:include href="more_sets.xml"/></root>)";
        std::ofstream(dir_->file("more_sets.xml"))
            << R"(<g><atlas name="z" width="64" height="64" autofill="lm"/></g>)";
        for (const char* text : {"tex/lm/lightmap_positions.xml", "tex/lm/more.xml", "sets.xml", "more_sets.xml"})
            kst::testing::set_written_an_hour_ago(dir_->file(text));
        // The caches, as a build that writes them leaves them beside their texts.
        kst::xml_switches().cache_write = true;
        run(0);
        kst::xml_switches().cache_write = false;
        spare_ = run(0);
        for (std::size_t n = 1;; ++n) {
            const Outcome short_run = run(n);
            if (!short_run.refused) break;
            short_.push_back(short_run);
        }
    }
    static void TearDownTestSuite() {
        delete dir_;
        set_image_worker_count(0);
    }

    // With the n-th allocation refused (none for 0).
    static Outcome run(std::size_t n) {
        Outcome result;
        const auto record = [&result](SetDefinition& set, const std::string&, const RunOptions&) {
            result.sets += set.name + ":";
            for (const TextureRef& texture : set.textures)
                result.sets +=
                    " " + std::to_string(texture.info->position.x) + "," + std::to_string(texture.info->position.y);
            result.sets += ";";
        };
        const std::string textures = dir_->file("tex");
        const std::string sets = dir_->file("sets.xml");
        const std::string output = dir_->file("out");
        const char* const argv[] = {"sheetcook", textures.c_str(), sets.c_str(), output.c_str()};
        const auto held = std::make_unique<HeldOutput>();
        std::ostream out(held.get());
        std::istringstream in;
        if (n != 0) kst::testing::fail_request(n, false);
        result.exit_code = run_generator(4, argv, SetBackends{record, record, record}, out, in);
        result.refused = kst::testing::refused_allocations() != 0;
        kst::testing::clear_allocation_budget();
        result.output = held->text();
        return result;
    }

    static kst::testing::ScratchDir* dir_;
    static Outcome spare_;
    static std::vector<Outcome> short_;
};

kst::testing::ScratchDir* RunsOverParseCaches::dir_ = nullptr;
Outcome RunsOverParseCaches::spare_;
std::vector<Outcome> RunsOverParseCaches::short_;

TEST_F(RunsOverParseCaches, EveryRunEndsAsMemoryOutOrAsWithMemoryToSpare) {
    ASSERT_TRUE(std::ifstream(dir_->file("sets.xml.bin")).good());
    ASSERT_TRUE(std::ifstream(dir_->file("tex/lm/lightmap_positions.xml.bin")).good());
    ASSERT_EQ(spare_.exit_code, 0) << spare_.output;
    ASSERT_EQ(spare_.sets, "z: 1.000000,2.000000 4.000000,5.000000;");
    ASSERT_EQ(spare_.output.find("warnings"), std::string::npos) << spare_.output;
    ASSERT_GT(short_.size(), 100u);
    for (std::size_t i = 0; i < short_.size(); ++i) {
        SCOPED_TRACE("allocation " + std::to_string(i + 1));
        const Outcome& run = short_[i];
        if (run.exit_code == 0) {
            EXPECT_EQ(run.sets, spare_.sets);
            EXPECT_EQ(run.output, spare_.output);
        } else {
            EXPECT_EQ(run.exit_code, 1);
            EXPECT_NE(run.output.find("Failure: Out of memory"), std::string::npos) << run.output;
        }
    }
}

}  // namespace
}  // namespace sheetcook
