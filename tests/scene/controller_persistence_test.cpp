/*
 * Pins down the byte layout of saved controllers and checks that loading undoes saving. A table
 * pairs filled controllers with hand-written records; tests save and reload each one alone, cut it
 * short, and pass the registered classes through a whole object database. Further tests cover the
 * packed rotation class, an oversized key count, sharing under CloneManager and evaluation of
 * randomly filled tracks. A key-frame record is the name, a flag word, the start and end times, a
 * key count and then the keys.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>

#include "scene/float_vector_controllers.h"
#include "scene/packed_quaternion.h"
#include "scene/rotation_controllers.h"
#include "scene_records.h"
#include "utility/clone_manager.h"
#include "utility/reference_map.h"

namespace {

using namespace kst;
using kst::testing::Bytes;
using kst::testing::RecordBytes;

// Each call of make yields a separate object that the caller must own. The record has to match
// what that object saves, so the two are changed together.
struct RecordCase {
    const char* name;
    std::function<Controller*()> make;  // a filled controller named "c"
    Bytes record;
};

template <class T>
T* named(T* controller) {
    controller->set_name(script::idstring("c"));
    return controller;
}

std::vector<RecordCase> record_cases() {
    const GQuat q(0.0f, 0.6f, 0.0f, 0.8f);
    return {
        {"ConstFloat", [] { return named(new ConstFloatController(1.5f)); }, RecordBytes().name("c").f32(1.5f)},
        {"ConstVector2", [] { return named(new ConstVector2Controller(1, 2)); },
         RecordBytes().name("c").floats({1, 2})},
        {"ConstVector3", [] { return named(new ConstVector3Controller(Vector3(1, 2, 3))); },
         RecordBytes().name("c").floats({1, 2, 3})},
        {"ConstRotation", [q] { return named(new ConstRotationController(q)); },
         RecordBytes().name("c").floats({0, 0.6f, 0, 0.8f})},
        {"LinearFloat",
         [] {
             auto* c = named(new LinearFloatController);
             c->set_key(0, 1);
             c->set_key(2, 3);
             return c;
         },
         RecordBytes().name("c").u32(0).floats({0, 2}).u32(2).floats({0, 1, 2, 3})},
        {"StepVector2",
         [] {
             auto* c = named(new StepVector2Controller);
             c->set_key(1, Vector2(4, 5));
             // Looping is stored as 2 in the flag word, while a track without keys stores 1.
             c->track.loop = true;
             return c;
         },
         RecordBytes().name("c").u32(2).floats({1, 1}).u32(1).floats({1, 4, 5})},
        {"LinearVector3 empty", [] { return named(new LinearVector3Controller); },
         RecordBytes().name("c").u32(1).floats({0, 0}).u32(0)},
        {"StepFloat",
         [] {
             auto* c = named(new StepFloatController);
             // The first key sets both ends of the range, so a lone key at -1 stores {-1, -1}.
             // Stretching a range that began at 0 would leave the end at 0.
             c->set_key(-1, 5);
             return c;
         },
         RecordBytes().name("c").u32(0).floats({-1, -1}).u32(1).floats({-1, 5})},
        {"LinearVector2",
         [] {
             auto* c = named(new LinearVector2Controller);
             c->set_key(0, Vector2(1, 2));
             c->set_key(3, Vector2(4, 5));
             return c;
         },
         RecordBytes().name("c").u32(0).floats({0, 3}).u32(2).floats({0, 1, 2, 3, 4, 5})},
        {"StepVector3",
         [] {
             auto* c = named(new StepVector3Controller);
             c->set_key(2, Vector3(1, 2, 3));
             return c;
         },
         RecordBytes().name("c").u32(0).floats({2, 2}).u32(1).floats({2, 1, 2, 3})},
        {"BezierFloat",
         [] {
             auto* c = named(new BezierFloatController);
             c->set_key(1, 2, 3, 4);
             return c;
         },
         RecordBytes().name("c").u32(0).floats({1, 1}).u32(1).floats({1, 2, 3, 4})},
        {"BezierVector3",
         [] {
             auto* c = named(new BezierVector3Controller);
             c->track.assign({{1, Vector3(1, 2, 3), Vector3(4, 5, 6), Vector3(7, 8, 9)}}, false);
             // assign() does not derive the range from the keys, so it would stay at 0 to 0
             // despite the key at time 1. Setting the end by hand gives the stored {0, 1}.
             c->track.end = 1;
             return c;
         },
         RecordBytes().name("c").u32(0).floats({0, 1}).u32(1).floats({1, 1, 2, 3, 4, 5, 6, 7, 8, 9})},
        {"QuatLinearRotation",
         [q] {
             auto* c = named(new QuatLinearRotationController);
             c->track.assign({{0.5f, q}}, false);
             return c;
         },
         RecordBytes().name("c").u32(0).floats({0, 0}).u32(1).floats({0.5f, 0, 0.6f, 0, 0.8f})},
        {"QuatBezRotation",
         [q] {
             auto* c = named(new QuatBezRotationController);
             // One key takes 13 floats: the time, then three quaternions. The default GQuat() in
             // the middle is written as 0, 0, 0, 1.
             c->track.assign({{0.5f, q, GQuat(), q}}, false);
             return c;
         },
         RecordBytes().name("c").u32(0).floats({0, 0}).u32(1).floats(
             {0.5f, 0, 0.6f, 0, 0.8f, 0, 0, 0, 1, 0, 0.6f, 0, 0.8f})},
    };
}

TEST(ControllerRecords, GoldenBytesAndRoundTrips) {
    for (const RecordCase& entry : record_cases()) {
        SCOPED_TRACE(entry.name);
        std::unique_ptr<Controller> controller(entry.make());
        EXPECT_EQ(kst::testing::saved_record(*controller), entry.record);

        // The target starts out filled with the same keys, and only its name is cleared. A load
        // that appended instead of replacing would save four keys for LinearFloat where the record
        // has two.
        std::unique_ptr<Controller> loaded(static_cast<Controller*>(entry.make()));
        loaded->set_name(script::idstring());
        kst::testing::load_record(*loaded, entry.record);
        EXPECT_EQ(loaded->name().str(), "c");
        EXPECT_EQ(kst::testing::saved_record(*loaded), entry.record);
    }
}

TEST(ControllerRecords, TruncatedRecordsThrowTheArchiveError) {
    for (const RecordCase& entry : record_cases()) {
        SCOPED_TRACE(entry.name);
        Bytes cut = entry.record;
        cut.pop_back();
        std::unique_ptr<Controller> controller(entry.make());
        Archive archive = kst::testing::archive_over(cut);
        ReferenceMap references;
        EXPECT_THROW(controller->load(archive, references), std::range_error);
    }
}

TEST(ControllerDatabase, RegisteredClassesRoundTripThroughAnObjectDatabase) {
    kst::testing::SceneRegistry types;
    EXPECT_EQ(types.registry.size(), 20u);
    for (const RecordCase& entry : record_cases()) {
        std::unique_ptr<Controller> controller(entry.make());
        // The table also holds classes the registry does not know. A database containing one of
        // them does not load, so those rows are left to the record tests above.
        if (!types.registry.has(controller->type_id())) continue;
        SCOPED_TRACE(entry.name);
        const Bytes stream = kst::testing::save_database({controller.get()});
        auto loaded = kst::testing::load_database(stream);
        ASSERT_EQ(loaded.size(), 1u);
        EXPECT_EQ(loaded[0]->type_id(), controller->type_id());
        EXPECT_EQ(kst::testing::saved_record(*loaded[0]), entry.record);
    }
    // Unregistered key-frame classes save, but their databases do not load.
    StepFloatController step;
    EXPECT_THROW(kst::testing::load_database(kst::testing::save_database({&step})), ErrorWithCStack);
}

TEST(ControllerDatabase, PackedControllersComeBackUnpacked) {
    kst::testing::SceneRegistry types;
    QuatLinearRotationControllerPacked packed;
    kst::testing::load_record(
        packed, RecordBytes().name("p").u32(0).floats({0, 1}).u32(2).floats({0, 0, 0, 0, 1, 1, 0, 0, 0.6f, 0.8f}));
    auto loaded = kst::testing::load_database(kst::testing::save_database({&packed}));
    ASSERT_EQ(loaded.size(), 1u);
    // Both classes save under the same type id, so a loader going by that id cannot tell them
    // apart and builds the plain class.
    auto* unpacked = dynamic_cast<QuatLinearRotationController*>(loaded[0].get());
    ASSERT_NE(unpacked, nullptr);
    EXPECT_EQ(unpacked->track.keys().size(), 2u);
}

TEST(ControllerDatabase, HostileCountsInADatabaseAllocateNothingLarge) {
    kst::testing::SceneRegistry types;
    // One QuatBez controller whose track claims 2^32 - 1 keys of 52 bytes.
    const Bytes payload = RecordBytes().name("h").u32(0).floats({0, 1}).u32(0xFFFFFFFF).u32(0);
    // A database is an object count, then for each object its type id, reference id, payload size
    // and payload.
    const Bytes stream =
        RecordBytes().u32(1).u32(0x197345a5).u32(1).u32(static_cast<uint32_t>(payload.size())).bytes(payload);
    EXPECT_THROW(kst::testing::load_database(stream), std::range_error);
}

TEST(ControllerCloning, ControllersWithDataOfTheirOwnAreShared) {
    LinearFloatController linear;
    linear.set_key(0, 1);
    CloneManager manager;
    const uint32_t id = manager.clone({&linear});
    const auto* results = manager.results(id);
    ASSERT_NE(results, nullptr);
    ASSERT_EQ(results->size(), 1u);
    EXPECT_EQ((*results)[0].object, &linear);
    // The result is the original itself, here a local variable, so it must be marked as not owned:
    // whoever takes the result may not delete it.
    EXPECT_FALSE((*results)[0].owned);
}

}  // namespace

namespace {

// Loaded tracks are used as stored: unsorted keys, odd ranges, NaN and infinite values must evaluate without
// reading outside the keys.
template <class C, class V, size_t StoredKeyBytes = sizeof(typename C::key_type)>
void evaluate_random_records(std::mt19937& random) {
    std::uniform_int_distribution<uint32_t> small(0, 6);
    std::uniform_int_distribution<uint32_t> byte(0, 255);
    const float specials[] = {0.0f,
                              1.0f,
                              -1.0f,
                              1e30f,
                              -1e-30f,
                              std::numeric_limits<float>::infinity(),
                              std::numeric_limits<float>::quiet_NaN(),
                              5.5f};
    // Scales a special value by 0 to 15.9375. Infinity times 0 adds further NaNs.
    const auto any_float = [&] { return specials[byte(random) % 8] * static_cast<float>(byte(random)) / 16.0f; };
    for (int round = 0; round < 200; ++round) {
        const uint32_t count = small(random);
        RecordBytes record;
        // The two low flag bits are drawn freely, so a track may be marked empty while keys
        // follow, or loop over a range whose end lies before its start.
        record.name("r").u32(byte(random) & 3).floats({any_float(), any_float()}).u32(count);
        // Writes exactly the floats that the keys need, for example 8 floats for 4 keys of 8
        // bytes, so that the load succeeds and evaluation is what gets tested.
        for (uint32_t i = 0; i < count * StoredKeyBytes / 4; ++i) record.f32(any_float());
        C controller;
        kst::testing::load_record(controller, record);
        for (int i = 0; i < 8; ++i) {
            // The output is initialised because evaluate() may leave it untouched. No result is
            // compared: a round passes when it ends without a bad read, which a memory checker
            // shows best.
            V out{};
            controller.evaluate(any_float(), out);
        }
    }
}

TEST(ControllerRecords, RandomTracksEvaluateSafely) {
    // The fixed seed repeats the same draws on each run. The calls share one generator, so adding
    // or moving a call changes the records of those after it.
    std::mt19937 random(11);
    evaluate_random_records<LinearFloatController, float>(random);
    evaluate_random_records<BezierVector3Controller, Vector3>(random);
    evaluate_random_records<QuatBezRotationController, GQuat>(random);
    // The packed controller reads the 20-byte keys of the unpacked record.
    evaluate_random_records<QuatLinearRotationControllerPacked, GQuat, sizeof(QuatKey)>(random);
}

}  // namespace
