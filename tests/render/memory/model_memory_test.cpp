// Model calls that run out of memory part way: the model is left as it was.
#include <gtest/gtest.h>

#include <new>
#include <vector>

#include "allocation_budget.h"
#include "render/material.h"
#include "render/model.h"
#include "render/render_system.h"

namespace kst {
namespace {

TEST(ModelOutOfMemory, RecordsGivenWhileMemoryRunsOutLeaveTheModelAsItWas) {
    // Batches live only while a render system does.
    RenderSystem system;
    Material former;
    // Each row refuses the n-th allocation of one call, from the first until the call needs no more.
    for (const size_t before : {1u, 3u}) {
        const size_t after = before == 1 ? 3 : 1;
        bool completed = false;
        for (size_t n = 1; !completed; ++n) {
            SCOPED_TRACE(::testing::Message() << before << " records to " << after << ", allocation " << n);
            Model model;
            ModelBatch record;
            record.count = 1;
            model.set_batches(std::vector<ModelBatch>(before, record), std::vector<Material*>(before, &former));
            // Materials whose lives are not taken yet: naming them allocates.
            Material given[2];
            std::vector<Material*> materials;
            for (size_t i = 0; i < after; ++i) materials.push_back(&given[i % 2]);
            record.count = 2;
            kst::testing::fail_request(n, false);
            try {
                model.set_batches(std::vector<ModelBatch>(after, record), materials);
                completed = true;
            } catch (const std::bad_alloc&) {
            }
            kst::testing::clear_allocation_budget();
            const size_t count = completed ? after : before;
            Material* const drawn = completed ? nullptr : &former;
            ASSERT_EQ(model.batches().size(), count);
            ASSERT_EQ(model.materials().size(), count);
            ASSERT_EQ(model.parameters().size(), count);
            ASSERT_EQ(model.material_indices().size(), count);
            for (size_t i = 0; i < count; ++i) {
                EXPECT_EQ(model.batches()[i]->count, completed ? 2u : 1u);
                EXPECT_EQ(model.batches()[i]->parameters, model.parameters()[i].get());
                EXPECT_EQ(model.materials()[i], drawn != nullptr ? drawn : materials[i]);
                EXPECT_EQ(model.parameters()[i]->material.get(), model.materials()[i]);
                EXPECT_EQ(model.parameters()[i]->batch_index, i);
            }
        }
    }
}

}  // namespace
}  // namespace kst
