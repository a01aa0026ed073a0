#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <string>

#include "bake_fixtures.h"
#include "refusing_allocations.h"
#include "tool/image/parallel_bands.h"
#include "tool/log/log_channels.h"
#include "tool/run/backends.h"

namespace sheetcook {
namespace {

using testing::TextureBench;
using Step = std::function<void(SetDefinition&, const std::string&, const RunOptions&)>;

// A set's steps run while the run's thread finds no memory from its nth allocation on (its sources added, its
// atlases packed, its outputs checked against saves in progress, its files made): whichever allocation that is, the
// failure names the set, or the texture an atlas was loading. Every fourth allocation, to keep the test short.
TEST(SetStepsShortMemory, MemoryRunningOutInASetsStepNamesTheSet) {
    const RunBackends backends = make_run_backends();
    struct Case {
        const char* name;
        const Step& step;
    };
    const Case cases[] = {{"atlas", backends.sets.pack_single_atlas},
                          {"split atlas", backends.sets.pack_split_atlases},
                          {"texture set", backends.sets.bake_texture_set}};
    set_image_worker_count(1);
    TextureBench bench;
    const TextureRef first = TextureBench::ref(bench.add_pattern("first", 16, 16));
    const TextureRef second = TextureBench::ref(bench.add_pattern("second", 8, 8));
    int64_t run = 0;
    for (const Case& c : cases) {
        bool refused = true;
        int64_t failed = 0;
        for (int64_t nth = 1; refused; nth += 4) {
            SCOPED_TRACE(std::string(c.name) + ", allocation " + std::to_string(nth));
            ScopedLogCapture log;
            SetDefinition set;
            set.name = "s";
            set.width = 32;
            set.height = 32;
            set.removal_strats = {RemovalStrategyKind::BIGGEST};
            set.textures = {first, second};
            // Each run writes below a root of its own: no run finds another's outputs.
            const std::string output_root = bench.out(std::to_string(++run)) + "/";
            std::string text;
            testing::refuse_on_this_thread_from(nth);
            try {
                c.step(set, output_root, RunOptions());
                refused = testing::refuse_on_this_thread_from(0);
            } catch (const std::exception& error) {
                refused = testing::refuse_on_this_thread_from(0);
                text = error.what();
            }
            if (text.empty()) continue;
            ++failed;
            const bool names_set = text.find("set s") != std::string::npos;
            const bool names_texture =
                text.rfind("Out of memory loading texture " + bench.dir().path().string(), 0) == 0;
            EXPECT_TRUE(names_set || names_texture) << text;
        }
        EXPECT_GE(failed, 10) << c.name;
    }
    set_image_worker_count(0);
}

}  // namespace
}  // namespace sheetcook
