#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>

#include "render/video_texture.h"
#include "render_fixture.h"
#include "scene/object3d.h"
#include "tests/support/temp_dir.h"
#include "utility/disk_file_system.h"
#include "utility/reference_map.h"
#include "utility/virtual_file_system.h"

namespace kst {
namespace {

using Op = RecordingDevice::Op;

class VideoTextureTest : public testing::RenderSystemTest {
protected:
    VideoTexturePool pool;
};

TEST_F(VideoTextureTest, TheSmallestFreeTextureTakesAVideo) {
    testing::TempDir folder;
    std::ofstream(folder.file("videos.xml")) << "<videos><a size_x=\"256\" size_y=\"256\"/>"
                                                "<b size_x=\"128\" size_y=\"64\"/><c size_x=\"-1\" size_y=\"64\"/>"
                                                "<d size_x=\"8\"/></videos>";
    VirtualFileSystem vfs;
    vfs.mount("/", new DiskFileSystem(folder.path().string()), true);
    pool.load("missing.xml");
    EXPECT_EQ(pool.texture_count(), 0u);
    pool.load("videos.xml");
    EXPECT_EQ(pool.texture_count(), 3u);
    EXPECT_EQ(device.count(Op::video_texture_added), 3u);

    int video = 0;
    VideoTexture* first = pool.acquire(&video);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->width(), 128);
    EXPECT_EQ(first->version(), 2u);
    EXPECT_EQ(first->pixels().size(), 128u * 64 * 4);
    VideoTexture* second = pool.acquire(&video);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->width(), 256);
    EXPECT_EQ(pool.acquire(&video), nullptr);
    pool.release(first);
    EXPECT_EQ(first->video(), nullptr);
    EXPECT_EQ(pool.acquire(&video), first);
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
    EXPECT_EQ(negative.video(), &video);
    EXPECT_EQ(negative.version(), 1u);
    {
        VideoTexture doomed(2, 2);
        pool.release(&doomed);
        EXPECT_EQ(pool.free_count(), 1u);
    }
    EXPECT_EQ(pool.free_count(), 0u);
    EXPECT_EQ(pool.acquire(&video), nullptr);
    ReferenceMap references;
    Archive archive;
    EXPECT_THROW(negative.load(archive, references), std::runtime_error);
    EXPECT_THROW(negative.save(archive, references), std::runtime_error);
}

TEST_F(VideoTextureTest, TheNearestObjectIsChosenByTheDevicesTransform) {
    VideoTexture texture(4, 4);
    EXPECT_EQ(texture.nearest_object_transform().m[12], 1.0f * Matrix4::identity().m[12]);
    Object3D near_object;
    Object3D far_object;
    far_object.world.set_translation({100.0f, 0.0f, 0.0f});
    near_object.world.set_translation({5.0f, 0.0f, 0.0f});
    near_object.world.m[0] = 3.0f;  // a scaled axis reaches the device normalised
    texture.objects = {&far_object, &near_object};
    texture.device = &device;
    float seen_axis = 0.0f;
    device.transform = [&](Matrix4& out, const Matrix4& in) {
        out = in;
        if (in.m[12] == 5.0f) seen_axis = in.m[0];
    };
    EXPECT_EQ(texture.nearest_object_transform().m[12], 5.0f);
    EXPECT_EQ(seen_axis, 1.0f);
    texture.remove_value(&near_object);
    EXPECT_EQ(texture.objects, std::vector<Object3D*>{&far_object});
}

TEST(VideoTextureDeathTest, ATextureNeedsThePool) { EXPECT_DEATH(VideoTexture(1, 1), "kst::VideoTexturePool"); }

}  // namespace
}  // namespace kst
