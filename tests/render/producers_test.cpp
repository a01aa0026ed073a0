/*
 * Checks the producers that hand vertices, indices and images to a render device, using a device
 * that records what it is told. Most tests write objects to an in-memory archive, load them back
 * and look at what the device pulled, built, counted or reported as a violation. Streamed
 * producers can deliver only while their record is being loaded, whereas a topology producer reads
 * from an object it keeps in use. Other tests cover hostile records, destroyed producers, instance
 * ids, author tags and texture records. A test that provokes violations on purpose clears the
 * device afterwards.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "image/image_producer.h"
#include "render/author_tag.h"
#include "render/geometry.h"
#include "render/producers.h"
#include "render/render_batch.h"
#include "render/shader_parameters.h"
#include "render/texture.h"
#include "render_fixture.h"
#include "scene_records.h"
#include "utility/reference_map.h"

namespace kst {
namespace {

using Op = RecordingDevice::Op;
using testing::Bytes;
using testing::RecordBytes;

// Vertex i of a streamed producer: every byte is i.
InterleavedArchiveGP* streamed_vertices(uint32_t count, const VertexChannels& channels) {
    // The caller owns the result. With all bytes of a vertex alike, any single byte of the output
    // tells which vertex it came from, as long as there are no more than 256 of them.
    auto* producer = new InterleavedArchiveGP;
    const uint32_t size = vertex_size_of(channels);
    Bytes bytes(size_t(count) * size);
    for (uint32_t i = 0; i < count; ++i) std::memset(bytes.data() + size_t(i) * size, int(i), size);
    producer->set_vertices(channels, count, bytes);
    return producer;
}

using ProducerTest = testing::RenderSystemTest;

TEST_F(ProducerTest, AStreamedProducerDeliversItsVerticesInOrderDuringTheLoadOnly) {
    std::unique_ptr<InterleavedArchiveGP> stored(
        streamed_vertices(4, {{channel_type::float3, channel_usage::position},
                              {channel_type::float3, channel_usage::normal},
                              {channel_type::float2, channel_usage::texture_coordinates}}));
    stored->set_name("stream");
    // Two float3 channels and a float2: 12 + 12 + 8 = 32.
    EXPECT_EQ(stored->vertex_size(), 32u);
    auto* indices = new TopologyArchiveIP;
    indices->set_indices(Topology::triangle_list, {0, 1, 2, 2, 1, 3});
    auto* tag = new AuthorTag("made by", "hand");
    const Bytes stream = testing::save_database({stored.get(), indices, tag});
    // The originals of the indices and the tag are gone before loading, so the loaded objects have
    // only the stream to draw on.
    delete indices;
    delete tag;

    auto loaded = testing::load_database(stream);
    ASSERT_EQ(loaded.size(), 3u);
    auto* vertices = dynamic_cast<InterleavedArchiveGP*>(loaded[0].get());
    auto* index_producer = dynamic_cast<TopologyArchiveIP*>(loaded[1].get());
    ASSERT_NE(vertices, nullptr);
    ASSERT_NE(index_producer, nullptr);
    EXPECT_EQ(vertices->name(), script::idstring("stream"));
    // The device pulled two vertices at a time with a wrong first vertex: the stream ignores it.
    const Bytes* pulled = device.pulled_vertices(vertices);
    ASSERT_NE(pulled, nullptr);
    // Four vertices of 32 bytes, pulled in two portions and joined. The last byte of each is
    // checked below, so a wrong stride, order or repeated portion would show.
    ASSERT_EQ(pulled->size(), 128u);
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ((*pulled)[i * 32 + 31], i);
    EXPECT_EQ(*device.pulled_indices(index_producer), (std::vector<uint16_t>{0, 1, 2, 2, 1, 3}));
    EXPECT_EQ(static_cast<AuthorTag&>(*loaded[2]).text2, "hand");

    // The load has consumed the stream and the producer keeps no copy, so a later request has to
    // fail loudly rather than fill the buffer with something else.
    uint8_t destination[32];
    EXPECT_THROW(vertices->produce(destination, 0, 1), ErrorWithCStack);

    // Producing again is no longer possible, so the mesh must come from what the device pulled
    // during the load. Asking again for the same pair returns the same mesh.
    ProducedMesh* mesh = device.produced_mesh(vertices, index_producer);
    EXPECT_EQ(mesh->indices()->count, 6u);
    const VertexChannelView normals = mesh->vertex_channels().find(channel_usage::normal);
    EXPECT_EQ(normals.count, 4u);
    // The first byte of vertex 3's normal, which is 3 like all the bytes of that vertex.
    EXPECT_EQ(normals.get<uint8_t>(3), 3);
    EXPECT_EQ(device.produced_mesh(vertices, index_producer), mesh);

    // Taken before the loaded objects are destroyed, as the pointer may not be used afterwards.
    // The stored original is still alive at that moment, so the list holds this one address only.
    const void* address = vertices;
    loaded.clear();
    EXPECT_EQ(device.objects(Op::geometry_producer_destroyed), std::vector<const void*>{address});
}

TEST_F(ProducerTest, WithoutADeviceTheStreamedRecordsAreSkippedAndLaterObjectsStillLoad) {
    // The render system stays and only its device is taken away, which is a different case from
    // having no render system at all.
    system->holder().device = nullptr;
    std::unique_ptr<InterleavedArchiveGP> stored(
        streamed_vertices(3, {{channel_type::float3, channel_usage::position}}));
    Topology topology(3, 3);
    topology.indices() = {2, 1, 0};
    const Bytes stream = testing::save_database({stored.get(), &topology});
    auto loaded = testing::load_database(stream);
    ASSERT_EQ(loaded.size(), 2u);
    // The reader must step over the 36 bytes of vertex data although nobody pulls them. If it
    // stopped short, this topology would be read from the middle of the vertices.
    EXPECT_EQ(static_cast<Topology&>(*loaded[1]).indices(), (std::vector<uint16_t>{2, 1, 0}));
    uint32_t count = 0;
    // Layout and count are part of the record's head and are known even when the vertices were
    // passed over.
    EXPECT_EQ(static_cast<InterleavedArchiveGP&>(*loaded[0]).vertex_layout(count).size(), 1u);
    EXPECT_EQ(count, 3u);
    EXPECT_TRUE(device.events().empty());
}

TEST_F(ProducerTest, AStreamClaimingMoreThanItsRecordHoldsIsRefusedBeforeTheDeviceHears) {
    // Pulling would only find the record short after the device had made room for all it claims.
    device.pull_on_load = false;
    const Bytes payload(32, 0);
    // Each record claims more than its 32 payload bytes. 2^28 vertices of 12 bytes are
    // 3,221,225,472 bytes, three are 36, and 17 indices of two bytes are 34. 2^31 indices make
    // 2^32 bytes, which would wrap to zero if the size were computed in 32 bits and then appear to
    // fit.
    const struct {
        const char* what;
        Bytes record;
        bool vertices;
        // Used by the cases that give no text of their own. Vertices without width need another
        // message, since any number of them takes zero bytes and passes a length check.
        std::string error = "Archive::checked_read() Attempt to read past end of archive 'hostile.db'";
    } cases[] = {
        {"2^28 vertices in 32 bytes",
         RecordBytes()
             .name("")
             .u32(1u << 28)
             .u32(1)
             .u32(channel_type::float3)
             .u32(channel_usage::position)
             .bytes(payload),
         true},
        {"three vertices of 12 bytes in 32",
         RecordBytes().name("").u32(3).u32(1).u32(channel_type::float3).u32(channel_usage::position).bytes(payload),
         true},
        {"2^31 indices in 32 bytes", RecordBytes().name("").u32(Topology::triangle_list).u32(1u << 31).bytes(payload),
         false},
        {"17 indices in 32 bytes", RecordBytes().name("").u32(Topology::triangle_list).u32(17).bytes(payload), false},
        {"vertices of no bytes",
         RecordBytes().name("").u32(0xFFFFFFFF).u32(1).u32(channel_type::none).u32(channel_usage::position), true,
         "'hostile.db': a record claims 4294967295 vertices of no bytes"},
    };
    for (const auto& c : cases) {
        std::unique_ptr<PersistentObject> producer;
        if (c.vertices) {
            producer = std::make_unique<InterleavedArchiveGP>();
        } else {
            producer = std::make_unique<TopologyArchiveIP>();
        }
        Archive archive = testing::archive_over(c.record, "hostile.db");
        ReferenceMap references;
        // Caught by hand instead of with EXPECT_THROW because the text is compared too, including
        // the archive's name.
        try {
            producer->load(archive, references);
            ADD_FAILURE() << c.what << ": loaded";
        } catch (const std::exception& error) {
            EXPECT_EQ(std::string(error.what()), c.error) << c.what;
        }
        // The counts add up over the whole loop, so zero here also covers the cases before this
        // one.
        EXPECT_EQ(device.count(Op::geometry_producer_loaded) + device.count(Op::index_producer_loaded), 0u) << c.what;
    }
    // A record that holds them all loads, and the device reads them to its end.
    device.pull_on_load = true;
    // Two float4 vertices take 2 * 16 = 32 bytes, exactly the payload, so the bound is tested from
    // its permitted side as well.
    InterleavedArchiveGP whole;
    testing::load_record(
        whole,
        RecordBytes().name("").u32(2).u32(1).u32(channel_type::float4).u32(channel_usage::position).bytes(payload));
    EXPECT_EQ(device.count(Op::geometry_producer_loaded), 1u);
}

TEST_F(ProducerTest, ATopologyProducerHoldsAUseOfItsTopology) {
    auto* topology = new Topology(Topology::triangle_list, 6);
    topology->indices() = {0, 1, 2, 2, 1, 3};
    auto* producer = new TopologyIP(topology);
    ReferenceMap references;
    references.register_object(topology);
    // The record is nothing but the reference to the topology; kind and indices are saved with the
    // topology itself.
    EXPECT_EQ(testing::saved_record(*producer, references), RecordBytes().u32(1).get());
    const Bytes stream = testing::save_database({topology, producer});
    // The producer goes first because it points at the topology.
    delete producer;
    delete topology;
    auto loaded = testing::load_database(stream);
    auto& loaded_topology = static_cast<Topology&>(*loaded[0]);
    auto& indices = static_cast<TopologyIP&>(*loaded[1]);
    ASSERT_EQ(indices.topology(), &loaded_topology);
    EXPECT_EQ(loaded_topology.use_count, 1u);
    // Zeroed so that untouched entries can be recognised. Starting at index 4 of 6, only two of
    // the eight requested are there, 1 and 3, and out[2] must keep its zero.
    uint16_t out[8] = {};
    indices.produce(out, 4, 8);  // only what the topology holds
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[1], 3);
    EXPECT_EQ(out[2], 0);
    // Gives up the only use, upon which the topology drops its indices. Kind and count can still
    // be described afterwards.
    indices.release_source();
    EXPECT_TRUE(loaded_topology.indices().empty());
    uint32_t kind = 0;
    uint32_t count = 0;
    indices.describe(kind, count);
    EXPECT_EQ(kind, Topology::triangle_list);
    EXPECT_EQ(count, 6u);

    // A reference of 0 leaves the producer without a topology. It then describes zero indices,
    // overwriting the 6 left in count, and producing or releasing does nothing.
    TopologyIP none;
    testing::load_record(none, RecordBytes().u32(0));
    none.post_load();
    none.describe(kind, count);
    EXPECT_EQ(count, 0u);
    none.produce(out, 0, 3);
    none.release_source();
}

// Two positions made in memory.
class TwoVertices : public GeometryProducer {
public:
    VertexChannels vertex_layout(uint32_t& vertex_count) const override {
        vertex_count = 2;
        return {{channel_type::float3, channel_usage::position}};
    }
    // The first vertex can be ignored because all vertices are the same zeros; 12 is the size of
    // one float3 position.
    void produce(uint8_t* destination, uint32_t, uint32_t count) override { std::memset(destination, 0, count * 12); }
};

TEST_F(ProducerTest, ProducedMeshesFlagIndicesBeyondTheVertices) {
    TwoVertices vertices;
    Topology topology(3, 3);
    // With two vertices only 0 and 1 are valid, so the single 5 accounts for the one violation.
    topology.indices() = {0, 1, 5};
    TopologyIP indices(&topology);
    device.produced_mesh(&vertices, &indices);
    EXPECT_EQ(device.violations().size(), 1u);
    device.clear();
}

// A producer made where a destroyed one was is a new producer: submitted, it is no fault. A batch never names
// a destroyed one: it reads as none, which the device reports.
TEST_F(ProducerTest, TheDeviceTellsALiveProducerAtADestroyedOnesAddressFromTheDestroyedOne) {
    // Raw storage lets the second producer be built at exactly the address of the first, something
    // the heap would not guarantee. It also means that both destructors have to be called by hand.
    alignas(TwoVertices) unsigned char storage[sizeof(TwoVertices)];
    auto* first = new (storage) TwoVertices;
    ShaderParameterSource parameters;
    RenderBatch batch;
    batch.producers = {first};
    batch.parameters = &parameters;
    first->~TwoVertices();
    auto* second = new (storage) TwoVertices;
    // The rest proves nothing unless both producers share the address, so the test stops here if
    // they do not.
    ASSERT_EQ(static_cast<void*>(second), static_cast<void*>(first));
    // The entry reads as null although a live producer of the same type is at that address again.
    // The batch therefore follows the object and not its address, and has to be given the second
    // producer explicitly.
    EXPECT_EQ(batch.producers.front(), nullptr);
    batch.producers = {second};
    device.submit(&batch);
    EXPECT_EQ(device.violations(), std::vector<std::string>{});
    // Destroyed, its storage kept: submitting the batch again is the fault.
    second->~TwoVertices();
    device.submit(&batch);
    ASSERT_EQ(device.violations().size(), 1u);
    EXPECT_NE(device.violations()[0].find("a null producer"), std::string::npos);
    device.clear();
}

TEST(GeometryProducer, InstanceIdsCountUpAndCopiesShareTheirSourcesId) {
    InterleavedArchiveGP first;
    InterleavedArchiveGP second;
    // Only the difference is checked, since other tests in the same process may have created
    // producers and moved the counter on.
    EXPECT_EQ(second.instance_id(), first.instance_id() + 1);
    const InterleavedArchiveGP copy(second);
    EXPECT_EQ(copy.instance_id(), second.instance_id());
    // The streamed producer takes no geometry or topology from outside, and refuses even a null
    // one with this message.
    try {
        first.set_geometry(nullptr);
        ADD_FAILURE();
    } catch (const ErrorWithCStack& error) {
        EXPECT_STREQ(error.what(), "[GeometryProducer] Cant set geometry to this type of GeometryProducer.");
    }
    EXPECT_THROW(first.set_topology(nullptr), ErrorWithCStack);
    EXPECT_EQ(first.production_mode(), 0u);
}

TEST(GeometryProducerDeathTest, LoadingAStreamWithoutARenderSystemStops) {
    InterleavedArchiveGP producer;
    // Runs without the fixture, so there is no render system. The statement is executed in a child
    // process, and the text is searched for in what that process writes to its error output.
    EXPECT_DEATH(testing::load_record(producer, RecordBytes().name("x").u32(0).u32(0)), "no render system exists");
}

TEST(AuthorTag, RecordHoldsNameTextsAndNumber) {
    AuthorTag empty("", "");
    empty.set_name("tag");
    // An empty text is a single zero byte, so the record is the name, two zero bytes and the
    // number.
    EXPECT_EQ(testing::saved_record(empty), RecordBytes().name("tag").u8(0).u8(0).u32(0).get());
    // A long text shows that the length is not bounded by a small fixed buffer.
    AuthorTag tag("first text", std::string(1000, 'x'));
    tag.number = 0xDEADBEEF;
    AuthorTag loaded("", "");
    testing::load_record(loaded, testing::saved_record(tag));
    EXPECT_EQ(loaded.text1, tag.text1);
    EXPECT_EQ(loaded.text2, tag.text2);
    EXPECT_EQ(loaded.number, 0xDEADBEEFu);
    // The record holds two entries, short of the name, two texts and number that a tag reads, so
    // loading must run into its end and throw.
    Archive cut = testing::archive_over(RecordBytes().name("tag").name("unterminated"), "cut.db");
    ReferenceMap references;
    EXPECT_THROW(loaded.load(cut, references), std::range_error);
}

// An image with fixed properties and no pixels. It is a PersistentObject as well so that it can be
// registered in a reference map and named by texture records.
class FixedImage : public PersistentObject, public ImageProducer {
public:
    bool producer_flag() const override { return false; }
    ImageInfo image_info() const override { return {10, 64, 32}; }
    uint32_t level_count() const override { return 1; }

protected:
    void read_into(const ImageReadTarget&, const ImageInfo&) override {}
};

TEST_F(ProducerTest, TextureRecordsAndTheirDestroyedNotice) {
    FixedImage image;
    SimpleTexture none(nullptr);
    EXPECT_EQ(testing::saved_record(none), RecordBytes().u32(0).u32(0).u32(0).get());
    // A texture without an image still answers with an info, whose format says that nothing is
    // known.
    EXPECT_EQ(none.image_info()->format, Texture::unknown_format);

    ReferenceMap references;
    references.register_object(&image);
    CubicTexture cubic;
    cubic.faces[2] = &image;
    // Two leading words and then one reference for each of the six faces, so faces[2] is the fifth
    // word.
    EXPECT_EQ(testing::saved_record(cubic, references),
              RecordBytes().u32(0).u32(0).u32(0).u32(0).u32(1).u32(0).u32(0).u32(0).get());

    VolumetricTexture volume;
    EXPECT_EQ(testing::saved_record(volume).size(), 12u);
    // The third word is the number of images. 0x40000000 references of four bytes are 2^32 bytes,
    // which would wrap to zero in 32 bits, and the record ends right after the count.
    Archive hostile = testing::archive_over(RecordBytes().u32(0).u32(0).u32(0x40000000), "hostile.db");
    EXPECT_THROW(volume.load(hostile, references), std::range_error);

    SimpleTexture parent(&image);
    EXPECT_EQ(*parent.image_info(), (ImageInfo{10, 64, 32}));
    AtlasSubTexture part(&parent, {0.5f, 0.25f}, {0.5f, 0.5f}, 1, 0, 3);
    references.register_object(&parent);
    const Bytes record = testing::saved_record(part, references);
    // After the two leading words come position and size as four floats and then the parent,
    // registered second and so 2. The last three constructor arguments do not appear in the
    // record.
    EXPECT_EQ(record, RecordBytes().u32(0).u32(0).floats({0.5f, 0.25f, 0.5f, 0.5f}).u32(2).get());
    EXPECT_EQ(part.image_info(), parent.image_info());
    // Parts of parts answer the atlas's image, walked in a loop; a chain that comes back to a part has none.
    std::vector<std::unique_ptr<AtlasSubTexture>> chain;
    // Each part has the one before it as parent and the first has the atlas part, which also keeps
    // back() from being called on an empty vector. The textures are held by pointer, so their
    // addresses stay put while the vector grows.
    for (int i = 0; i < 1000; ++i) {
        chain.push_back(std::make_unique<AtlasSubTexture>(i == 0 ? static_cast<Texture*>(&part) : chain.back().get(),
                                                          Vector2{0, 0}, Vector2{1, 1}, 0, 0, 0));
    }
    EXPECT_EQ(chain.back()->image_info(), parent.image_info());
    // Closes a loop of one, two or three parts: with 3 the walk goes from 0 to 2 to 1 and back to
    // 0. The last part of the chain lies outside the loop and only runs into it, so watching for a
    // return to the starting part would not be enough to stop.
    for (const size_t length : {1u, 2u, 3u}) {
        chain[0]->parent = chain[length - 1].get();
        EXPECT_EQ(chain[0]->image_info(), nullptr) << length;
        EXPECT_EQ(chain.back()->image_info(), nullptr) << length;
    }

    auto* doomed = new SimpleTexture(nullptr);
    // Kept as an integer because the pointer itself may not be used after the delete. The other
    // textures of this test are still alive, so the device has heard of exactly one destruction.
    const auto address = uintptr_t(doomed);
    delete doomed;
    ASSERT_EQ(device.count(Op::texture_destroyed), 1u);
    EXPECT_EQ(uintptr_t(device.objects(Op::texture_destroyed)[0]), address);
}

}  // namespace
}  // namespace kst
