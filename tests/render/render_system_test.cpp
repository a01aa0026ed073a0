/*
 * Checks that constructing a RenderSystem brings up the device holder, the type registry and the
 * method registry together, and that destroying it takes their global instances away again. The
 * death tests cover a second instance and use without an instance or a device. The rest follows
 * the notices that objects send: a render batch reports its release through the holder, and the
 * holder passes notices on to whatever device is installed. RecordingDevice keeps those calls as
 * ordered events, which the tests then compare.
 */
#include <gtest/gtest.h>

#include "mesh_fixtures.h"
#include "render/geometry.h"
#include "render/producers.h"
#include "render/reference/recording_device.h"
#include "render/render_batch.h"
#include "render/render_system.h"
#include "render_fixture.h"

namespace kst {
namespace {

using Op = RecordingDevice::Op;

TEST(RenderSystem, ConstructsAndDestroysWithARecordingDevice) {
    RecordingDevice device;
    {
        RenderSystem system;
        EXPECT_EQ(RenderSystem::try_instance(), &system);
        EXPECT_EQ(RenderDeviceHolder::try_instance(), &system.holder());
        EXPECT_EQ(PersistentTypeRegistry::try_instance(), &system.types());
        EXPECT_EQ(system.registry().generation(), 1u);
        EXPECT_NE(system.registry().find_template("LineObject"), nullptr);
        EXPECT_NE(system.registry().find_template("Halo"), nullptr);
        // Installed as the last act in the scope, so the one render_methods_changed counted below
        // comes from the system's destruction. The device is declared outside the scope because it
        // has to outlive that notice.
        system.holder().device = &device;
    }
    EXPECT_EQ(device.count(Op::render_methods_changed), 1u);
    EXPECT_EQ(device.violations(), std::vector<std::string>{});
    EXPECT_EQ(RenderSystem::try_instance(), nullptr);
    EXPECT_EQ(RenderDeviceHolder::try_instance(), nullptr);
    EXPECT_EQ(PersistentTypeRegistry::try_instance(), nullptr);
    // A later system starts afresh: its holder has no device, although the previous one had.
    RenderSystem again;
    EXPECT_EQ(again.holder().device, nullptr);
}

TEST(RenderSystem, EveryRegisteredCreatorMakesAnObjectOfItsId) {
    RenderSystem system;
    const uint32_t ids[] = {
        0x0ffcd100, 0x7623c465, 0x7ab072d3, 0x072b4d37, 0x2c5d6201, 0x1d0b1808, 0x03532976, 0x2c1f096f, 0x5ed2532f,
        0x32741afd, 0x65cc1825, 0x72d27441, 0x1bd84428, 0x261701f4, 0x4c507a13, 0x03b634bd, 0x45367e67, 0x003b15e1,
        0x3b444659, 0x2060697e, 0x76bf5b66, 0x29743550, 0x5b0168d0, 0x26a5128c, 0x28db639a, 0x2e540f3c, 0x648a206c,
        0x197345a5, 0x5dc011b8, 0x74f7363f, 0x33552583, 0x46bf31a7, 0xffa13b80, 0x02f35520, 0x33da0fc4, 0x033606e8,
        0x22126dc0, 0x679d695b, 0x145350d0, 0x3c54609c, 0x29276b1d, 0x62212d88, 0x21421908,
    };
    // Nothing beyond these: the step, two-component and object-aligned controllers stay unloadable.
    EXPECT_EQ(system.types().size(), std::size(ids));
    for (uint32_t id : ids) {
        ASSERT_TRUE(system.types().has(id)) << std::hex << id;
        // The factory returns a raw pointer that the caller owns, so it goes straight into a
        // unique_ptr.
        std::unique_ptr<PersistentObject> object(system.types().create(id));
        ASSERT_NE(object, nullptr);
        EXPECT_EQ(object->type_id(), id);
        EXPECT_TRUE(object->is_a(id));
    }
}

TEST(RenderSystemDeathTest, SecondInstanceAndMissingInstanceStop) {
    EXPECT_DEATH(RenderSystem::instance(), "kst::RenderSystem");
    // The statement runs in a child process, so no half-made system is left behind in the parent
    // for the next check.
    EXPECT_DEATH(
        {
            RenderSystem first;
            RenderSystem second;
        },
        "second instance");
    EXPECT_DEATH(
        {
            RenderSystem system;
            system.require_device();
        },
        "No render device is installed");
}

using RenderBatchTest = testing::RenderSystemTest;

TEST_F(RenderBatchTest, ReleaseTellsTheDeviceOnceAndCopiesAreBatchesOfTheirOwn) {
    InterleavedArchiveGP vertices;
    GeometryProducer* producer = &vertices;
    // Addresses only: the batches are gone when they are compared.
    uintptr_t original_address = 0;
    uintptr_t copy_address = 0;
    // Lists the addresses in the order the release notices came; the final check depends on copy
    // before original.
    const auto released = [&] {
        std::vector<uintptr_t> addresses;
        for (const void* batch : device.objects(Op::batch_released)) addresses.push_back(uintptr_t(batch));
        return addresses;
    };
    {
        RenderBatch batch;
        batch.kind = 3;
        batch.producers.push_back(producer);
        original_address = uintptr_t(&batch);
        {
            RenderBatch copy(batch);
            copy_address = uintptr_t(&copy);
            ASSERT_EQ(copy.producers.size(), 1u);
            EXPECT_EQ(copy.producers.front(), batch.producers.front());
            EXPECT_EQ(copy.kind, 3u);
        }
        // Destroying the copy reports the copy's own address and leaves the original's list alone.
        EXPECT_EQ(released(), std::vector<uintptr_t>{copy_address});
        EXPECT_EQ(batch.producers.size(), 1u);
    }
    EXPECT_EQ(released(), (std::vector<uintptr_t>{copy_address, original_address}));
}

TEST(RenderBatchDeathTest, ReleasingWithoutARenderSystemStops) {
    // Even an empty batch reports its release, so its destructor needs a living RenderSystem.
    EXPECT_DEATH({ RenderBatch batch; }, "render batch was released while no render system exists");
}

TEST(RenderDeviceHolder, ForwardsEveryNoticeOnlyToAnInstalledDevice) {
    // Producers the device reads (it keeps the identity of a destroyed one); the rest are stand-in addresses.
    // Made before the holder, they go after it and tell nobody.
    Topology topology(Topology::triangle_list, 0);
    TopologyIP indices(&topology);
    testing::MemoryVertices vertices{{{0, 0, 0}}};
    RenderDeviceHolder holder;
    auto* object = reinterpret_cast<void*>(0x200);
    const auto send_all = [&] {
        holder.index_producer_loaded(&indices);
        holder.geometry_producer_loaded(&vertices);
        holder.video_texture_added(static_cast<VideoTexture*>(object));
        holder.batch_released(static_cast<RenderBatch*>(object));
        holder.index_producer_destroyed(&indices);
        holder.geometry_producer_destroyed(&vertices);
        holder.texture_destroyed(static_cast<Texture*>(object));
        holder.light_destroyed(static_cast<Light*>(object));
        holder.render_methods_changed();
    };
    // This round runs with holder.device still null, and each call has to return without
    // forwarding anything.
    send_all();
    RecordingDevice device;
    // With this off, nine notices give exactly nine events, which the size check below counts on.
    device.pull_on_load = false;
    holder.device = &device;
    send_all();
    const Op expected[] = {Op::index_producer_loaded, Op::geometry_producer_loaded, Op::video_texture_added,
                           Op::batch_released,        Op::index_producer_destroyed, Op::geometry_producer_destroyed,
                           Op::texture_destroyed,     Op::light_destroyed,          Op::render_methods_changed};
    // The last entry only keeps the two arrays the same length: render_methods_changed carries no
    // object to compare, and the loop skips it.
    const void* objects[] = {&indices, &vertices, object, object, &indices, &vertices, object, object, nullptr};
    ASSERT_EQ(device.events().size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(device.events()[i].op, expected[i]);
        if (expected[i] != Op::render_methods_changed) {
            EXPECT_EQ(device.events()[i].object, objects[i]);
        }
    }
    // The device is declared after the holder and is destroyed first, so the holder must let go of
    // it here.
    holder.device = nullptr;
}

}  // namespace
}  // namespace kst
