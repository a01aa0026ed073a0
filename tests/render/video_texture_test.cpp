/*
 * Checks the pool that hands out textures for videos, and the textures themselves. The pool tests
 * write an XML document to a temporary folder, mount the folder, load the document by name, then
 * acquire and release textures, with the address of a local int standing for the video. The
 * texture tests list scene objects, ask for the nearest one's transform and delete objects along
 * the way. A pool must exist before a texture is made. Some counters run on across loads, so those
 * checks compare with a value taken beforehand.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "render/video_texture.h"
#include "render_fixture.h"
#include "scene/object3d.h"
#include "tests/support/error_text.h"
#include "tests/support/temp_dir.h"
#include "utility/disk_file_system.h"
#include "utility/reference_map.h"
#include "utility/virtual_file_system.h"

namespace kst {
namespace {

using Op = RecordingDevice::Op;

class VideoTextureTest : public testing::RenderSystemTest {
protected:
    // Built before a test body runs and destroyed after its locals, so a texture made on the stack
    // still finds the pool when it dies.
    VideoTexturePool pool;
};

TEST_F(VideoTextureTest, TheSmallestFreeTextureTakesAVideo) {
    testing::TempDir folder;
    // The temporary stream dies at the end of the statement, which flushes and closes the document
    // before it is loaded.
    std::ofstream(folder.file("videos.xml")) << "<videos><a size_x=\"256\" size_y=\"256\"/>"
                                                "<b size_x=\"128\" size_y=\"64\"/><c size_x=\"-1\" size_y=\"64\"/>"
                                                "<d size_x=\"8\"/></videos>";
    VirtualFileSystem vfs;
    vfs.mount("/", new DiskFileSystem(folder.path().string()), true);
    // A missing document throws nothing and leaves the pool empty.
    pool.load("missing.xml");
    EXPECT_EQ(pool.texture_count(), 0u);
    pool.load("videos.xml");
    // Four entries give three textures: d lacks size_y and makes none, while c counts despite its
    // width of -1.
    EXPECT_EQ(pool.texture_count(), 3u);
    EXPECT_EQ(device.count(Op::video_texture_added), 3u);

    int video = 0;
    // Smallest goes by area: b has 128 * 64 = 8192 pixels, a has 65536.
    VideoTexture* first = pool.acquire(&video);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->width(), 128);
    EXPECT_EQ(first->version(), 2u);
    EXPECT_EQ(first->pixels().size(), 128u * 64 * 4);
    VideoTexture* second = pool.acquire(&video);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->width(), 256);
    // Both a and b are taken; c is still free, but a texture with a negative side is not handed
    // out.
    EXPECT_EQ(pool.acquire(&video), nullptr);
    pool.release(first);
    EXPECT_EQ(first->video(), nullptr);
    // Releasing cleared the video and made b available again, so it is the smallest free texture
    // once more.
    EXPECT_EQ(pool.acquire(&video), first);
}

// Handing out a texture looks at one free texture, however many there are; still the smallest, the first made
// among equal ones.
TEST_F(VideoTextureTest, AcquiringLooksAtOneFreeTextureWhateverTheirNumber) {
    testing::TempDir folder;
    VirtualFileSystem vfs;
    vfs.mount("/", new DiskFileSystem(folder.path().string()), true);
    int video = 0;
    // Loading adds to the pool: the second round starts with the 301 textures of the first plus
    // 601 new ones.
    for (const int n : {300, 600}) {
        std::ofstream document(folder.file("videos.xml"));
        document << "<videos>";
        // The step of 7 modulo 13 gives widths 1, 8, 2, 9 and so on, so the document is unsorted
        // and repeats each area many times.
        for (int i = 0; i < n; ++i) document << "<v size_x=\"" << 1 + (i * 7) % 13 << "\" size_y=\"2\"/>";
        document << "<n size_x=\"-1\" size_y=\"2\"/></videos>";
        // Closing writes out the buffered text; otherwise the load could read an incomplete
        // document.
        document.close();
        pool.load("videos.xml");
        const size_t free_before = pool.free_count();
        // The counter is static, so only its growth from here on says anything about this round.
        const uint64_t before = VideoTexturePool::textures_examined();
        std::vector<VideoTexture*> taken;
        while (VideoTexture* texture = pool.acquire(&video)) taken.push_back(texture);
        // The last acquire, which returns null, must examine nothing, even though textures of
        // negative width are still free.
        EXPECT_EQ(VideoTexturePool::textures_examined() - before, taken.size()) << n;
        // Each load leaves one texture of width -1 behind: 301 - 1 = 300 taken in the first round,
        // 902 - 2 = 900 in the second.
        ASSERT_EQ(taken.size(), free_before - 1 - (n == 600 ? 1 : 0)) << n;
        for (size_t i = 1; i < taken.size(); ++i) {
            const int64_t area = int64_t(taken[i]->width()) * taken[i]->height();
            const int64_t previous = int64_t(taken[i - 1]->width()) * taken[i - 1]->height();
            // Areas must not fall, and textures of equal area must come in ascending address
            // order.
            ASSERT_TRUE(previous < area || (previous == area && taken[i - 1] < taken[i])) << i;
        }
        for (VideoTexture* texture : taken) pool.release(texture);
    }
}

// The pixel bytes of every texture the pool holds that acquire can give out; they are free again afterwards.
uint64_t pooled_pixel_bytes(VideoTexturePool& pool) {
    int video = 0;
    std::vector<VideoTexture*> taken;
    uint64_t bytes = 0;
    // Textures are released only after the loop; released inside it, the same one would be handed
    // out again and the loop would not end.
    while (VideoTexture* texture = pool.acquire(&video)) {
        // Capacity rather than size, so that memory reserved but not filled is counted too.
        bytes += texture->pixels().capacity();
        taken.push_back(texture);
    }
    for (VideoTexture* texture : taken) pool.release(texture);
    return bytes;
}

// A pool document is held to the image readers' limits: a side over 65536 pixels, or buffers over 1 GiB in all,
// is an error naming the document and the entry, and the document allocates nothing. The longest sides accepted
// allocate just their buffers (1 GiB in one buffer is not asked for here: filling it costs the test too much).
TEST_F(VideoTextureTest, PoolDocumentsAskingForTooMuchAllocateNothing) {
    const std::string limits = " pixels; video textures may have up to 65536 pixels a side and 1073741824 bytes in all";
    // The first row has sides within the limit, but 40000 * 40000 * 4 is 6.4 billion bytes. The
    // third is refused for its height although its width is negative. In the fourth, a takes 16384
    // * 16384 * 4 = 1073741824 bytes, exactly the limit, so the 4 bytes of c are too many; b makes
    // no texture but still counts as entry 2. The last row has both longest sides, at 262144 bytes
    // each.
    const struct {
        const char* entries;
        std::string error;
        uint64_t bytes;
    } cases[] = {
        {"<v size_x='40000' size_y='40000'/>",
         "videos.xml: entry 1 <v> asks for a video texture of 40000 x 40000" + limits, 0},
        {"<v size_x='2147483647' size_y='2'/>",
         "videos.xml: entry 1 <v> asks for a video texture of 2147483647 x 2" + limits, 0},
        {"<a size_x='8' size_y='8'/><b size_x='-1' size_y='65537'/>",
         "videos.xml: entry 2 <b> asks for a video texture of -1 x 65537" + limits, 0},
        {"<a size_x='16384' size_y='16384'/><b/><c size_x='1' size_y='1'/>",
         "videos.xml: entry 3 <c> asks for a video texture of 1 x 1" + limits, 0},
        {"<v size_x='65536' size_y='1'/><w size_x='1' size_y='65536'/>", "(no error)", uint64_t{2} * 65536 * 4},
    };
    testing::TempDir folder;
    VirtualFileSystem vfs;
    vfs.mount("/", new DiskFileSystem(folder.path().string()), true);
    // The refused documents come first: they leave the pool empty.
    for (const auto& row : cases) {
        std::ofstream(folder.file("videos.xml")) << "<videos>" << row.entries << "</videos>";
        // The device's count runs on over the rows, so each row looks at the difference.
        const size_t added = device.count(Op::video_texture_added);
        EXPECT_EQ(testing::error_of([&] { pool.load("videos.xml"); }), row.error) << row.entries;
        // Zero for a refused row also shows that valid entries ahead of the refused one, such as
        // the 8 x 8 texture, were not kept.
        EXPECT_EQ(pooled_pixel_bytes(pool), row.bytes) << row.entries;
        EXPECT_EQ(pool.texture_count(), row.bytes == 0 ? 0u : 2u) << row.entries;
        EXPECT_EQ(device.count(Op::video_texture_added) - added, pool.texture_count()) << row.entries;
    }
}

TEST_F(VideoTextureTest, AssigningToANegativeSizeThrowsAndDestroyedTexturesLeaveThePool) {
    VideoTexture negative(-1, 4);
    EXPECT_TRUE(negative.pixels().empty());
    int video = 0;
    try {
        negative.set_video(&video);
        ADD_FAILURE();
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "[VideoTexture] Attempt to assign video of incompatible size to VideoTexture");
    }
    // The video is stored even though the call threw, while the version stays at 1.
    EXPECT_EQ(negative.video(), &video);
    EXPECT_EQ(negative.version(), 1u);
    {
        VideoTexture doomed(2, 2);
        // This texture was never acquired; release lists it as free all the same, and its
        // destructor must take it off the list.
        pool.release(&doomed);
        EXPECT_EQ(pool.free_count(), 1u);
    }
    EXPECT_EQ(pool.free_count(), 0u);
    // A leftover pointer to the destroyed texture would be handed out here.
    EXPECT_EQ(pool.acquire(&video), nullptr);
    ReferenceMap references;
    Archive archive;
    EXPECT_THROW(negative.load(archive, references), std::runtime_error);
    EXPECT_THROW(negative.save(archive, references), std::runtime_error);
}

TEST_F(VideoTextureTest, TheNearestObjectIsChosenByTheDevicesTransform) {
    VideoTexture texture(4, 4);
    // With no objects and no device the result is the identity; m[12] is the x translation.
    EXPECT_EQ(texture.nearest_object_transform().m[12], 1.0f * Matrix4::identity().m[12]);
    Object3D near_object;
    Object3D far_object;
    far_object.world.set_translation({100.0f, 0.0f, 0.0f});
    near_object.world.set_translation({5.0f, 0.0f, 0.0f});
    near_object.world.m[0] = 3.0f;  // a scaled axis reaches the device normalised
    // The far object comes first, so taking the first entry would give the wrong answer.
    texture.objects = {&far_object, &near_object};
    texture.device = &device;
    float seen_axis = 0.0f;
    // Passes each matrix through unchanged, so nearness depends on the translations 100 and 5, and
    // notes the x axis received for the near object.
    device.transform = [&](Matrix4& out, const Matrix4& in) {
        out = in;
        if (in.m[12] == 5.0f) seen_axis = in.m[0];
    };
    EXPECT_EQ(texture.nearest_object_transform().m[12], 5.0f);
    EXPECT_EQ(seen_axis, 1.0f);
    texture.remove_value(&near_object);
    ASSERT_EQ(texture.objects.size(), 1u);
    EXPECT_EQ(texture.objects[0], &far_object);
    // An object the host deletes while listed is passed over, as if it were not there.
    auto gone = std::make_unique<Object3D>();
    gone->world.set_translation({1.0f, 0.0f, 0.0f});
    texture.objects = {gone.get(), &far_object};
    // The list entry turns null by itself. At x = 1 this object would have been the nearest, so
    // the result of 100 shows that it was skipped.
    gone.reset();
    EXPECT_EQ(texture.objects[0], nullptr);
    EXPECT_EQ(texture.nearest_object_transform().m[12], 100.0f);
}

// Objects the host deletes before it removes them: their entries go when met, so what the texture holds follows
// the live objects at any count.
TEST_F(VideoTextureTest, EntriesOfDeletedObjectsAreDropped) {
    for (const int count : {10, 100}) {
        VideoTexture texture(4, 4);
        texture.device = &device;
        Object3D kept;
        texture.objects.push_back(&kept);
        for (int i = 0; i < count; ++i) {
            auto object = std::make_unique<Object3D>();
            // The address is kept because the object is gone before remove_value is called; its
            // entry is already null by then and must be dropped all the same.
            Object3D* const listed = object.get();
            texture.objects.push_back(listed);
            object.reset();
            texture.remove_value(listed);
        }
        EXPECT_EQ(texture.objects.size(), 1u) << count;
        // The temporary owner dies at the end of each statement, leaving a null entry that
        // nearest_object_transform removes as it goes through the list.
        for (int i = 0; i < count; ++i) texture.objects.push_back(std::make_unique<Object3D>().get());
        texture.nearest_object_transform();
        EXPECT_EQ(texture.objects.size(), 1u) << count;
    }
}

// A plain TEST has no fixture and therefore no pool, and the constructor stops with a message
// naming the pool's class.
TEST(VideoTextureDeathTest, ATextureNeedsThePool) { EXPECT_DEATH(VideoTexture(1, 1), "kst::VideoTexturePool"); }

}  // namespace
}  // namespace kst
