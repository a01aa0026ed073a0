// Objects built in code that a database load would refuse or change: the save refuses them up front, and a
// file saved through any mode keeps its old contents.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/errors.h"
#include "render/bones.h"
#include "render/geometry.h"
#include "render/material.h"
#include "render/producers.h"
#include "render/texture.h"
#include "render_fixture.h"
#include "scene/float_vector_controllers.h"
#include "scene/object3d.h"
#include "scene_records.h"
#include "tests/support/temp_dir.h"
#include "utility/disk_file_system.h"
#include "utility/object_database.h"

namespace kst {
namespace {

using script::idstring;

// Adds nothing to the render fixture; it only gives these tests a suite name of their own.
class DatabaseSaveTest : public testing::RenderSystemTest {};

// The objects of one case, owned here, listed in database order.
struct Objects {
    // Later objects point at earlier ones: they go first.
    ~Objects() {
        while (!owned.empty()) owned.pop_back();
    }
    // Appends to both vectors, so an object's place in the database is its creation order. The
    // returned reference stays valid through later calls, because a growing vector moves the
    // unique_ptrs and not the objects they own.
    template <class T, class... Args>
    T& add(Args&&... args) {
        owned.push_back(std::make_unique<T>(std::forward<Args>(args)...));
        list.push_back(owned.back().get());
        return static_cast<T&>(*owned.back());
    }
    std::vector<std::unique_ptr<PersistentObject>> owned;
    // What is handed to the save. It is apart from the owning vector so that a case can list one
    // object twice without its being freed twice.
    std::vector<PersistentObject*> list;
};

// Reads in binary so that the comparison is byte for byte. A file that cannot be opened gives an
// empty string, which differs from the old contents and so fails the check.
std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What an object reports that its record does not hold, but its load rebuilds.
std::string rebuilt_state(const PersistentObject& object) {
    // The pointer cast gives null for an object that is not Animatable. Such an object reports an
    // empty string, so two of them compare equal.
    if (const auto* animatable = dynamic_cast<const Animatable*>(&object)) {
        return "mask " + std::to_string(animatable->controllers().mask());
    }
    return std::string();
}

// Each case builds its objects afresh and then takes one of two paths: an empty refusal means a
// round trip through save and load, any other text means the save must throw with that text in its
// message.
TEST_F(DatabaseSaveTest, RefusesWhatTheLoadWouldRefuseOrChange) {
    struct Case {
        const char* name;
        std::function<void(Objects&)> build;
        // Empty: saved, and the loaded objects save the same bytes and report the same.
        std::string refusal;
    };
    const Case cases[] = {
        {"registered controller kept present",
         [](Objects& o) {
             // The controller is added before the object that points at it, so the reverse
             // destruction in Objects removes the user first.
             auto& moves = o.add<LinearVector3Controller>();
             moves.set_key(0.0f, Vector3{0, 0, 0});
             o.add<Object3D>().controllers().set_controller(ControllerSet::position_channel, &moves);
         },
         ""},
        {"step float controller",
         [](Objects& o) {
             // A saveable object stands first, so the refusal has to come from the controller
             // listed after it.
             o.add<Object3D>().set_name(idstring("bystander"));
             auto& step = o.add<StepFloatController>();
             step.set_key(0.0f, 1.0f);
             o.add<Object3D>().controllers().set_controller(2, &step);
         },
         "is of type 0x6da951b2"},
        {"linear vector2 controller", [](Objects& o) { o.add<LinearVector2Controller>(); }, "is of type 0x247c751b"},
        {"step vector3 controller", [](Objects& o) { o.add<StepVector3Controller>(); }, "is of type 0x544e238f"},
        {"atlas sub-texture in a material",
         [](Objects& o) {
             // Listed ahead of the material that uses it; the expected type is that of the
             // texture, not of the material.
             auto& part = o.add<AtlasSubTexture>(nullptr, Vector2{0.5f, 0.5f}, Vector2{0.5f, 0.5f}, 0, 0, 1);
             o.add<Material>().textures[0] = &part;
         },
         "is of type 0xf84a5c73"},
        {"updatable texture", [](Objects& o) { o.add<UpdatableTexture>(nullptr); }, "is of type 0x35426fd3"},
        {"geometry of a position channel",
         [](Objects& o) {
             // The accepted counterpart of the geometry cases below: three vertices with a channel
             // that has a size.
             o.add<Geometry>().set_layout(3, {VertexChannel{channel_type::float3, channel_usage::position}});
         },
         ""},
        {"geometry without channels", [](Objects& o) { o.add<Geometry>().set_layout(5, {}); },
         "has 5 vertices of no bytes"},
        {"geometry of a typeless channel",
         [](Objects& o) {
             // A channel of type none adds no bytes, so five vertices still come to nothing and
             // the message is the same as with no channels.
             o.add<Geometry>().set_layout(5, {VertexChannel{channel_type::none, channel_usage::position}});
         },
         "has 5 vertices of no bytes"},
        {"geometry of channel type 99",
         [](Objects& o) {
             o.add<Geometry>().set_layout(2, {VertexChannel{99, channel_usage::position}});
         },
         "invalid type 99"},
        {"interleaved vertices without channels",
         [](Objects& o) { o.add<InterleavedArchiveGP>().set_vertices({}, 5, {}); }, "has 5 vertices of no bytes"},
        {"interleaved vertices of channel type 99",
         [](Objects& o) {
             o.add<InterleavedArchiveGP>().set_vertices({VertexChannel{99, channel_usage::position}}, 2, {});
         },
         "invalid type 99"},
        {"bones palette beyond the bones",
         [](Objects& o) {
             // One bone makes 0 the only palette index in range. The palette {0, 3} therefore
             // passes on its first entry and is refused on its second.
             auto& root = o.add<Object3D>();
             auto& bone = o.add<Object3D>();
             auto& bones = o.add<SkinBones>();
             bones.set_skeleton(&root, {&bone}, {Matrix4()});
             bones.palettes = {{0, 3}};
         },
         "palette index 3 beyond its 1 bones"},
        {"name holding a zero byte",
         [](Objects& o) { o.add<Object3D>().set_name(idstring(std::string("door\0left", 9))); },
         "'door\\0left' holds a zero byte"},
        {"controller not present",
         [](Objects& o) {
             auto& moves = o.add<LinearVector3Controller>();
             moves.set_key(0.0f, Vector3{0, 0, 0});
             auto& still = o.add<Object3D>();
             // Setting the controller marks its channel present. Clearing the mark afterwards
             // leaves a controller that the mask denies: the mask is 0, while the controller on
             // channel 0 gives 1 << 0 = 1.
             still.controllers().set_controller(ControllerSet::position_channel, &moves);
             still.controllers().clear_present(ControllerSet::position_channel);
         },
         "presence mask 0x00000000, where its controllers give 0x00000001"},
        {"object listed twice",
         [](Objects& o) {
             o.add<Object3D>().set_name(idstring("shared"));
             // Repeats the pointer in the list only; the object still has a single owner.
             o.list.push_back(o.list.back());
         },
         "object 'shared' is listed twice"},
        {"refused object after a saveable one",
         [](Objects& o) {
             // The first object could be written on its own. A save that checked objects one by
             // one while writing would already have changed the file when it reached the second.
             o.add<Object3D>().set_name(idstring("saved first"));
             o.add<Geometry>().set_layout(2, {VertexChannel{99, channel_usage::position}});
         },
         "invalid type 99"},
        {"empty channel marked present",
         [](Objects& o) {
             auto& object = o.add<Object3D>();
             // The reverse mismatch: channel 3 holds no controller but is marked, so the mask is 1
             // << 3 = 8 where the controllers give 0.
             object.controllers().set_controller(3, nullptr);
             object.controllers().set_present(3);
         },
         "presence mask 0x00000008, where its controllers give 0x00000000"},
    };
    testing::TempDir dir;
    // The disk is rooted at the temporary directory, so "world.db" opened through it is the file
    // that dir.file names below.
    DiskFileSystem disk(dir.path().string() + "/");
    const std::string old_contents = "the database saved before";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Objects objects;
        c.build(objects);
        if (c.refusal.empty()) {
            const testing::Bytes saved = testing::save_database(objects.list);
            auto loaded = testing::load_database(saved);
            std::vector<PersistentObject*> list;
            // Keeps the loaded order, since the second save can match the first byte for byte only
            // if the objects come in the same sequence.
            for (const auto& object : loaded) list.push_back(object.get());
            EXPECT_EQ(testing::save_database(list), saved);
            for (size_t i = 0; i < list.size(); ++i) {
                EXPECT_EQ(rebuilt_state(*list[i]), rebuilt_state(*objects.list[i])) << i;
            }
            continue;
        }
        try {
            testing::save_database(objects.list);
            // Reached only when nothing was thrown. It records the failure without leaving the
            // loop, so the file checks and the later cases still run.
            ADD_FAILURE() << "saved";
        } catch (const std::exception& error) {
            EXPECT_NE(std::string(error.what()).find(c.refusal), std::string::npos) << error.what();
        }
        // Modes a and r+ write the file in place: nothing may reach it before the refusal.
        for (const char* mode : {"w", "a", "r+"}) {
            SCOPED_TRACE(mode);
            // The temporary stream closes at the end of the statement, so the contents are on disk
            // before the archive opens the file. They are written anew for each mode, so one
            // mode's damage cannot show up in the next.
            std::ofstream(dir.file("world.db"), std::ios::binary | std::ios::trunc) << old_contents;
            {
                // The block destroys the archive and the database before the file is read back, so
                // anything written as they close would be seen too.
                ObjectDatabase database;
                database.objects() = objects.list;
                Archive out = disk.open("world.db", mode);
                // Without this check a failed open could make the save throw for another reason
                // and the case would pass having shown nothing.
                ASSERT_NE(out.store(), nullptr);
                EXPECT_ANY_THROW(database.save_content(out));
            }
            EXPECT_EQ(file_text(dir.file("world.db")), old_contents);
        }
    }
}

}  // namespace
}  // namespace kst
