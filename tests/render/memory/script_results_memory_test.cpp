// Members that hand a script a new vector or map, called while memory runs out: the result comes whole, or the
// call fails and leaves nothing of it behind.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "allocation_budget.h"
#include "render/material.h"
#include "render/model.h"
#include "render/render_system.h"
#include "scene/light.h"
#include "scene/object3d.h"
#include "script/builtin_classes.h"
#include "script/containers/script_vector.h"
#include "script/libraries/math_values.h"
#include "script/libraries/script_file.h"
#include "script/libraries/stats_block.h"
#include "tests/support/temp_dir.h"
#include "utility/virtual_file_system.h"
#include "xml/xml_document.h"

namespace kst {
namespace {

using script::idstring;
using script::ScriptValue;

using kst::testing::completes_with_request_refused;

TEST(ScriptResultsOutOfMemory, AResultShortOfMemoryLeavesNothingBehind) {
    RenderSystem system;

    Material materials[2];
    Model model;
    ModelBatch record;
    record.count = 1;
    model.set_batches(std::vector<ModelBatch>(3, record), {&materials[0], &materials[1], &materials[0]});
    LightSelection selection;
    selection.owner = &model;
    Light light;
    selection.ambient_sources[0] = &light;
    model.set_light_selection(&selection);

    Object3D parent;
    Object3D children[3];
    for (Object3D& child : children) child.set_parent(&parent);

    XMLDocument document;
    // The document is its root element.
    ASSERT_TRUE(document.parse_text("<r a=\"1\" b=\"two\" c=\"three\"><x/>text<y/><z/></r>"));

    StatsBlock block;
    for (const char* name : {"a", "b", "c"}) block.add_value(idstring(name), StatsBlock::NUMBER);
    block.register_members();

    testing::TempDir folder;
    VirtualFileSystem vfs;
    vfs.mount_disk("", folder.path().string());
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) std::ofstream(folder.file(name)) << name;
    ScriptFileSystem files;

    script::ScriptVector vector(false);
    for (const float number : {5.0f, 6.0f, 7.0f}) vector.push_back(script::ClassNumber::make_value(number));

    struct Row {
        const char* name;
        script::LibraryHelper& object;
        const char* member;
        script::ArgList arguments;
        float size;
    };
    const Row rows[] = {
        {"model materials", model, "materials", {}, 3},
        {"model ambient cube", model, "ambient_cube", {}, 6},
        {"object children", parent, "children", {}, 3},
        {"object bounding quad", parent, "bounding_quad_on_plane", {script::make_value(Vector3{0, 0, 1})}, 4},
        {"node parameter map", document, "parameter_map", {}, 3},
        {"node children", document, "children", {}, 3},
        {"stats block values", block, "get_values_as_map", {}, 3},
        {"file listing",
         files,
         "list",
         {script::ClassString::make_value(""), script::ClassString::make_value("*.txt"),
          script::ClassBoolean::make_value(false)},
         3},
        {"vector indices", vector, "indices", {}, 3},
    };
    for (const Row& row : rows) {
        const ScriptValue object = row.object.to_script_value();
        // Made once whole first: what the first call leaves in place for later ones (table slots, pooled
        // values) stays.
        ASSERT_EQ(object.get_member(idstring(row.member), true)
                      .call(row.arguments)
                      .get_member(idstring("size"), true)
                      .call({})
                      .to_number(),
                  row.size)
            << row.name;
        // Each row refuses the n-th allocation, from the first until the call needs no more.
        bool completed = false;
        for (size_t n = 1; !completed; ++n) {
            SCOPED_TRACE(::testing::Message() << row.name << ", allocation " << n);
            ASSERT_LT(n, 200u);
            const size_t before = kst::testing::live_allocated_bytes();
            float size = -1;
            completed = completes_with_request_refused(n, [&] {
                const ScriptValue result = object.get_member(idstring(row.member), true).call(row.arguments);
                size = result.get_member(idstring("size"), true).call({}).to_number();
            });
            // Counted in bytes: a container left behind stays on its class's live-instance list, where no leak
            // checker would call it lost.
            EXPECT_EQ(kst::testing::live_allocated_bytes(), before);
            if (completed) {
                EXPECT_EQ(size, row.size);
            }
        }
    }
}

}  // namespace
}  // namespace kst
