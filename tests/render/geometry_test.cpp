/*
 * Checks how vertex data is laid out, resized, saved and dropped, together with the index lists
 * and channel views that go with it. A vertex buffer holds one block per channel, so the tests
 * fill it with counting bytes and compare blocks by offset. Record tests write the expected bytes
 * by hand, compare them with what the object saves, then load those same bytes into a fresh
 * object. Records with impossible counts must be refused with an exception, and the use count
 * decides when the processor's copy of the vertices goes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "render/geometry.h"
#include "scene_records.h"
#include "utility/reference_map.h"

namespace kst {
namespace {

using testing::Bytes;
using testing::RecordBytes;

// A Geometry whose element bytes count up from `seed`, so any misplaced block shows.
Geometry counting_geometry(uint32_t vertex_count, const VertexChannels& channels, uint8_t seed = 1) {
    // The layout has to be set first, because vertex_size() and the buffer that the loop fills
    // both follow from it. The value wraps at 256, so long buffers repeat the pattern.
    Geometry geometry;
    geometry.set_layout(vertex_count, channels);
    for (uint32_t i = 0; i < vertex_count * geometry.vertex_size(); ++i) geometry.bytes()[i] = uint8_t(seed + i);
    return geometry;
}

TEST(Geometry, ChannelBlocksLieOneAfterAnother) {
    // Ten positions of 12 bytes fill bytes 0 to 119, so the second block begins at 120. One vertex
    // takes 12 + 8 = 20 bytes over both blocks.
    const Geometry geometry = counting_geometry(10, {{channel_type::float3, channel_usage::position},
                                                     {channel_type::float2, channel_usage::texture_coordinates}});
    EXPECT_EQ(geometry.channel_offsets(), (std::vector<uint32_t>{0, 120}));
    EXPECT_EQ(geometry.vertex_size(), 20u);
    const VertexChannelViews views = views_of(geometry);
    ASSERT_EQ(views.views.size(), 2u);
    EXPECT_EQ(views.views[1].base, geometry.bytes() + 120);
    // The stride is the channel's own element size, not the 20 bytes of a whole vertex, because
    // the elements of one channel lie side by side in their block.
    EXPECT_EQ(views.views[1].stride, 8u);
    EXPECT_EQ(views.views[1].count, 10u);
}

TEST(Geometry, RecordRoundTripWithTheNameLastAndOnlyWhenBytesAreLeft) {
    Geometry geometry = counting_geometry(
        2, {{channel_type::float1, channel_usage::position}, {channel_type::packed_colour, channel_usage::colour}});
    geometry.set_name("mesh");
    // The vertex count and the channel count come first, then a type and usage pair for each
    // channel, then the blocks: 2 vertices of 4 + 4 bytes make the 16 bytes copied here.
    const Bytes expected = RecordBytes()
                               .u32(2)
                               .u32(2)
                               .u32(1)
                               .u32(1)
                               .u32(5)
                               .u32(5)
                               .bytes(Bytes(geometry.bytes(), geometry.bytes() + 16))
                               .name("mesh");
    EXPECT_EQ(testing::saved_record(geometry), expected);

    Geometry loaded;
    testing::load_record(loaded, expected);
    EXPECT_EQ(loaded.name(), script::idstring("mesh"));
    EXPECT_EQ(loaded.channels(), geometry.channels());
    EXPECT_EQ(loaded.channel_offsets(), geometry.channel_offsets());
    EXPECT_EQ(std::memcmp(loaded.bytes(), geometry.bytes(), 16), 0);

    Geometry nameless;
    // The name takes five bytes, one more than its four letters. Cutting exactly those leaves
    // nothing after the vertices, which must load as an empty name and not as an error.
    testing::load_record(nameless, Bytes(expected.begin(), expected.end() - 5));
    EXPECT_EQ(nameless.name(), script::idstring());
    // Loading again does not pile up channel offsets.
    testing::load_record(nameless, expected);
    EXPECT_EQ(nameless.channel_offsets().size(), 2u);

    Geometry empty;
    // No vertices is a valid record as long as it has channels. Both offsets are 0 because a block
    // of 0 vertices has no length, while the vertex size is still 12 + 8 = 20.
    testing::load_record(empty, RecordBytes().u32(0).u32(2).u32(3).u32(1).u32(2).u32(7));
    EXPECT_EQ(empty.channel_offsets(), (std::vector<uint32_t>{0, 0}));
    EXPECT_EQ(empty.vertex_size(), 20u);
    EXPECT_EQ(empty.bytes(), nullptr);
}

TEST(Geometry, ChannelTypesAreStoredAsTheNumbersTheirNamesStandFor) {
    // The order matters: the loop expects the type at index i to be stored as the number i, so a
    // renumbered type would no longer match records already saved.
    const uint32_t types[] = {channel_type::none,   channel_type::float1, channel_type::float2,
                              channel_type::float3, channel_type::float4, channel_type::packed_colour,
                              channel_type::bytes4, channel_type::bytes8, channel_type::bytes12};
    const uint32_t element_sizes[] = {0, 4, 8, 12, 16, 4, 4, 8, 12};
    VertexChannels channels;
    RecordBytes expected;
    expected.u32(1).u32(channel_type_count);
    for (uint32_t i = 0; i < channel_type_count; ++i) {
        channels.push_back({types[i], channel_usage::position});
        expected.u32(i).u32(1);
        EXPECT_EQ(channel_type_size(types[i]), element_sizes[i]) << i;
    }
    Geometry geometry;
    geometry.set_layout(1, channels);
    // The sizes add up to 0 + 4 + 8 + 12 + 16 + 4 + 4 + 8 + 12 = 68 bytes for the one vertex. They
    // are expected to be zero, since set_layout had no earlier data to keep, and the empty name is
    // still written.
    expected.bytes(Bytes(geometry.vertex_size(), 0)).name("");
    EXPECT_EQ(testing::saved_record(geometry), expected.get());
    // The first number past the known types has size 0, the same answer as for the type without
    // data.
    EXPECT_EQ(channel_type_size(channel_type_count), 0u);
}

TEST(Geometry, HostileRecordsAreRefusedBeforeAnythingLarge) {
    // Each record breaks a different rule, and the counts have to be held against the bytes left
    // before memory is taken. In the second, 0x20000000 channels of 8 bytes make exactly 2^32,
    // which is 0 in 32-bit arithmetic. In the fourth, two float1 vertices need 8 bytes and 4 are
    // there.
    const Bytes records[] = {
        RecordBytes().u32(0xFFFFFFFF).u32(1).u32(3).u32(1),  // 48 GB of vertices claimed
        RecordBytes().u32(1).u32(0x20000000).u32(3).u32(1),  // channels beyond the record
        RecordBytes().u32(1).u32(1).u32(9).u32(1).u32(0),    // a type without a size
        RecordBytes().u32(2).u32(1).u32(1).u32(1).u32(0),    // vertices cut short
        RecordBytes().u32(0xFFFFFFFF).u32(1).u32(0).u32(1),  // vertices of no bytes
        RecordBytes().u32(5).u32(0),                         // vertices without channels
    };
    for (const Bytes& record : records) {
        Geometry geometry;
        Archive archive = testing::archive_over(record, "hostile.db");
        ReferenceMap references;
        // The exception is caught by hand because its text matters too: the message must name the
        // archive, so that a bad record can be traced to its source.
        try {
            geometry.load(archive, references);
            ADD_FAILURE() << "a hostile record loaded";
        } catch (const std::exception& error) {
            EXPECT_NE(std::string(error.what()).find("hostile.db"), std::string::npos) << error.what();
        }
    }
}

TEST(Geometry, SetLayoutKeepsTheDataOfMatchingChannels) {
    Geometry geometry = counting_geometry(4, {{channel_type::float3, channel_usage::position},
                                              {channel_type::float2, channel_usage::texture_coordinates}});
    const uint8_t* before = geometry.bytes();
    geometry.set_layout(4, {{channel_type::float3, channel_usage::position},
                            {channel_type::float2, channel_usage::texture_coordinates}});
    // Setting the layout it already has must leave the buffer where it is, so the address is
    // compared and not just the content.
    EXPECT_EQ(geometry.bytes(), before);

    Geometry grown = counting_geometry(4, {{channel_type::float3, channel_usage::position},
                                           {channel_type::float2, channel_usage::texture_coordinates}});
    // The added normals lie behind the two old blocks, whose offsets stay 0 and 48. The first 4 *
    // 20 = 80 bytes can therefore be compared in one piece.
    grown.set_layout(4, {{channel_type::float3, channel_usage::position},
                         {channel_type::float2, channel_usage::texture_coordinates},
                         {channel_type::float3, channel_usage::normal}});
    const Geometry reference = counting_geometry(4, {{channel_type::float3, channel_usage::position},
                                                     {channel_type::float2, channel_usage::texture_coordinates}});
    EXPECT_EQ(std::memcmp(grown.bytes(), reference.bytes(), 4 * 20), 0);

    Geometry shrunk = counting_geometry(4, {{channel_type::float3, channel_usage::position},
                                            {channel_type::float2, channel_usage::texture_coordinates}});
    // One old channel matches two new ones, and both must be filled from it. With two vertices
    // kept, each new block is 2 * 8 = 16 bytes, equal to the start of the old texture coordinates.
    shrunk.set_layout(2, {{channel_type::float2, channel_usage::texture_coordinates},
                          {channel_type::float2, channel_usage::texture_coordinates}});
    for (uint32_t k = 0; k < 2; ++k) {
        EXPECT_EQ(std::memcmp(shrunk.channel_data(k), reference.channel_data(1), 16), 0) << k;
    }
}

TEST(Geometry, TheLastReleaseDropsTheProcessorCopyOnlyWhenAllowed) {
    Geometry kept = counting_geometry(3, {{channel_type::float3, channel_usage::position}});
    kept.discard_after_upload = false;
    kept.add_use();
    kept.release_use();
    EXPECT_NE(kept.bytes(), nullptr);

    Geometry dropped = counting_geometry(3, {{channel_type::float3, channel_usage::position}});
    // With two uses, the first release must leave the bytes alone and only the second may drop
    // them. The discard flag is left at its default here, unlike in the case above.
    dropped.add_use();
    dropped.add_use();
    dropped.release_use();
    EXPECT_NE(dropped.bytes(), nullptr);
    dropped.release_use();
    EXPECT_EQ(dropped.bytes(), nullptr);
    // Dropping the bytes also sets the vertex count to zero, so nothing reads a buffer that is
    // gone, while the channel list stays to describe the layout.
    EXPECT_EQ(dropped.vertex_count(), 0u);
    EXPECT_EQ(dropped.channels().size(), 1u);
    dropped.release_use();  // no use left: nothing happens
    EXPECT_EQ(dropped.use_count, 0u);
    EXPECT_TRUE(views_of(dropped).views.empty());
}

TEST(Topology, RecordRoundTripAndIndexCountAfterDiscard) {
    Topology topology(3, 3);
    topology.indices() = {0, 1, 2};
    topology.vertex_groups() = {1, 1, 2};
    topology.set_name("t");
    // After the two leading numbers come the indices at two bytes each, low byte first, then the
    // count of vertex groups with one byte for each, then the name.
    const Bytes expected = RecordBytes().u32(3).u32(3).bytes({0, 0, 1, 0, 2, 0}).u32(3).bytes({1, 1, 2}).name("t");
    EXPECT_EQ(testing::saved_record(topology), expected);
    Topology loaded(0, 0);
    testing::load_record(loaded, expected);
    EXPECT_EQ(loaded.indices(), topology.indices());
    EXPECT_EQ(loaded.vertex_groups(), topology.vertex_groups());
    EXPECT_EQ(loaded.index_count(), 3u);

    // The index count outlives the indices, so a draw can still ask for it. The saved record
    // instead counts what is really held: 0 indices, followed by the groups, which are kept.
    loaded.discard_cpu_copy();
    EXPECT_TRUE(loaded.indices().empty());
    EXPECT_EQ(loaded.index_count(), 3u);
    EXPECT_EQ(testing::saved_record(loaded), RecordBytes().u32(3).u32(0).u32(3).bytes({1, 1, 2}).name("t").get());

    Topology hostile(0, 0);
    // 0x7FFFFFFF indices would need almost 4 GB, and the record ends right after the count, so the
    // load must fail with a range error.
    Archive archive = testing::archive_over(RecordBytes().u32(3).u32(0x7FFFFFFF), "hostile.db");
    ReferenceMap references;
    EXPECT_THROW(hostile.load(archive, references), std::range_error);
}

TEST(VertexChannelViews, FindShiftsByFirstAndMissesGiveZeros) {
    uint8_t buffer[10 * 12] = {};
    VertexChannelViews views = interleaved_views({{channel_type::float3, channel_usage::position}}, buffer, 10);
    // Starting at element 5 of 10 leaves 5 elements and moves the base by 5 * 12 = 60 bytes.
    views.first = 5;
    const VertexChannelView found = views.find(channel_usage::position);
    EXPECT_EQ(found.count, 5u);
    EXPECT_EQ(found.base, buffer + 5 * 12);
    const VertexChannelView missing = views.find(channel_usage::normal);
    EXPECT_FALSE(missing.present());
    EXPECT_EQ(missing.base, nullptr);
    // A start beyond the 10 elements must give a count of 0. Plain unsigned subtraction, 10 - 12,
    // would wrap to a huge count.
    views.first = 12;
    EXPECT_EQ(views.find(channel_usage::position).count, 0u);

    const VertexChannelViews interleaved =
        interleaved_views({{channel_type::float3, channel_usage::position},
                           {channel_type::float3, channel_usage::normal},
                           {channel_type::float2, channel_usage::texture_coordinates}},
                          buffer, 3);
    // Position and normal take 12 + 12 = 24 bytes ahead of the texture coordinates, and 8 more
    // make the stride of 32 that the channels share.
    EXPECT_EQ(interleaved.views[2].offset, 24u);
    EXPECT_EQ(interleaved.views[2].stride, 32u);
}

}  // namespace
}  // namespace kst
