/*
 * Checks that LineObject3D stores lines as pairs of vertices, groups them into batches and hands
 * those batches to a render device. Lines enter through add_line, directly or from the shape
 * methods, and are read back from vertices() and batches() or from the submissions a recording
 * device has kept. The fixture's system and device are shared state: a test that points the holder
 * at another device, or destroys the render system, puts a working one back before it ends. The
 * plain TEST cases do without the fixture, two because they call static functions and one because
 * the render system must be absent.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>

#include "core/matrix.h"
#include "host_code_device.h"
#include "render/api/render_context.h"
#include "render/line_object.h"
#include "render_fixture.h"
#include "scene/camera.h"

namespace kst {
namespace {

using Op = RecordingDevice::Op;
using testing::document;
using testing::reference;
using testing::template_definition;

class LineObjectTest : public testing::CameraContextTest {
protected:
    // Line i runs from (i, 0, 0) to (i, 1, 0). A second call starts again at x = 0 and so repeats
    // earlier lines, which is harmless here because add_line keeps duplicates.
    static void add_lines(LineObject3D& lines, size_t count) {
        for (size_t i = 0; i < count; ++i) lines.add_line({float(i), 0, 0}, {float(i), 1, 0}, 0xFF00FF00u);
    }
};

TEST_F(LineObjectTest, LinesFillBatchesOf30001AndRenderSubmitsTheNonEmptyOnes) {
    LineObject3D lines;
    ASSERT_EQ(lines.batches().size(), 1u);
    add_lines(lines, 30001);
    ASSERT_EQ(lines.batches().size(), 1u);
    EXPECT_EQ(lines.batches()[0]->count, 30001u);
    add_lines(lines, 1);
    ASSERT_EQ(lines.batches().size(), 2u);
    // first counts vertices while count counts lines, so the second batch starts at 2 * 30001 =
    // 60002.
    EXPECT_EQ(lines.batches()[1]->first, 60002u);
    EXPECT_EQ(lines.batches()[1]->count, 1u);

    lines.render(device);
    const auto submitted = device.submissions();
    ASSERT_EQ(submitted.size(), 2u);
    const RenderTemplate* line_template = system->registry().find_template("LineObject");
    ASSERT_NE(line_template, nullptr);
    for (const auto& batch : submitted) {
        EXPECT_EQ(batch.kind, 3u);
        EXPECT_EQ(batch.mode, 1u);
        EXPECT_EQ(batch.template_entry, line_template);
        // Parameters and producer are compared by address: both batches point at the line object's
        // own block and producer, so a batch is told apart by its range and not by its data
        // source.
        EXPECT_EQ(batch.parameters, &lines.parameters());
        EXPECT_EQ(std::vector<GeometryProducer*>(batch.producers.begin(), batch.producers.end()),
                  std::vector<GeometryProducer*>{&lines.producer()});
        EXPECT_EQ(batch.name, script::idstring("LineObject3D"));
    }

    // Clearing keeps one empty batch, which is not submitted, and releases the rest.
    device.clear();
    lines.clear();
    EXPECT_EQ(device.count(Op::batch_released), 1u);
    ASSERT_EQ(lines.batches().size(), 1u);
    EXPECT_EQ(lines.batches()[0]->count, 0u);
    // Starts at a value that is plainly wrong, so the check for 0 proves that vertex_layout writes
    // the count even when there are no vertices.
    uint32_t vertex_count = 99;
    lines.producer().vertex_layout(vertex_count);
    EXPECT_EQ(vertex_count, 0u);
    lines.render(device);
    EXPECT_EQ(device.count(Op::submit), 0u);
}

// The device's code, run as it takes the first batch, adds lines that start another batch: the render goes on
// over the batches as they are then.
TEST_F(LineObjectTest, LinesAddedByTheHostWhileTheyAreSubmittedAreSubmittedToo) {
    LineObject3D lines;
    // One line more than a batch holds, which gives batches of 30001 and 1.
    add_lines(lines, 30002);
    ASSERT_EQ(lines.batches().size(), 2u);
    testing::HostCodeDevice host;
    system->holder().device = &host;
    // The step brings the total to 60004 lines: the second batch fills up to 30001 and a third
    // takes the last 2. The batch list therefore grows while render is walking it, and a loop over
    // a saved size or iterator would miss the third batch or read freed memory.
    host.step = [&] { add_lines(lines, 30002); };
    lines.render(host);
    EXPECT_EQ(lines.batches().size(), 3u);
    EXPECT_EQ(host.submissions().size(), 3u);
    EXPECT_EQ(host.violations(), std::vector<std::string>{});
    host.clear();
    // The holder must have the fixture's device back before this scope closes. host was declared
    // after lines and is destroyed first, so the holder would otherwise point at a dead device
    // while lines is being destroyed.
    system->holder().device = &device;
}

// The device's code, run as it takes the first of two batches, deletes the line object: the render ends there.
TEST_F(LineObjectTest, ALineObjectDeletedWhileItIsSubmittedEndsTheRender) {
    auto lines = std::make_unique<LineObject3D>();
    add_lines(*lines, 30002);
    ASSERT_EQ(lines->batches().size(), 2u);
    // The draw goes through a raw pointer because the deletion step empties the unique_ptr while
    // render is still running on the object.
    LineObject3D* const drawn = lines.get();
    testing::expect_the_draw_ended_by_a_deletion(
        system->holder(), [drawn](RenderDevice& host) { drawn->render(host); }, [&] { lines.reset(); }, [] {});
    // Shows that the deletion step really ran; without it the draw could have ended normally.
    EXPECT_EQ(lines, nullptr);
}

TEST_F(LineObjectTest, StoresAtMostJustOverTwoMillionVertices) {
    LineObject3D lines;
    // Two lines more than fit: 1000001 lines make the 2000002 vertices, and the last two are
    // dropped without an error.
    add_lines(lines, 1000003);
    // The check comes before the line, so the last line accepted passes the bound by one.
    EXPECT_EQ(lines.vertices().size(), 2000002u);
    const RenderBatch& last = *lines.batches().back();
    // The last batch must end exactly where the vertices end, so dropped lines may not be counted
    // in it. 33 full batches hold 990033 lines, so the last one starts at vertex 1980066 and has
    // 9968 lines: 1980066 + 19936 = 2000002.
    EXPECT_EQ(last.first + 2 * last.count, 2000002u);
}

TEST_F(LineObjectTest, TheProducerHandsOverWholeLinesAsTheyAreStored) {
    LineObject3D lines;
    lines.add_line({1, 2, 3}, {4, 5, 6}, 0x80112233u);
    lines.add_line({7, 8, 9}, {10, 11, 12}, 0xFF000000u);
    uint32_t vertex_count = 0;
    const VertexChannels layout = lines.producer().vertex_layout(vertex_count);
    // The order of the channels has to match the members of LineVertex, since produce writes the
    // stored vertices straight into a buffer that is read as LineVertex below.
    EXPECT_EQ(layout, (VertexChannels{{channel_type::float3, channel_usage::position},
                                      {channel_type::packed_colour, channel_usage::colour}}));
    EXPECT_EQ(vertex_count, 4u);
    EXPECT_EQ(lines.producer().production_mode(), 1u);

    LineVertex out[2];
    // Asks for 2 vertices from vertex 1 on, a range that cuts across both lines: out[0] is the end
    // of the first line (4, 5, 6) and out[1] the start of the second (7, 8, 9). Each vertex
    // carries the colour of its own line.
    lines.producer().produce(reinterpret_cast<uint8_t*>(out), 1, 2);
    EXPECT_EQ(out[0].x, 4.0f);
    EXPECT_EQ(out[0].argb, 0x80112233u);
    EXPECT_EQ(out[1].z, 9.0f);
    EXPECT_EQ(out[1].argb, 0xFF000000u);
}

TEST_F(LineObjectTest, ShapesDrawTheirLinesAndNothingWhileDisabled) {
    LineObject3D lines;
    lines.add_circle({0, 0, 0}, 1.0f, 4, 0xFFFFFFFFu, {0, 0, 1});
    // Four segments need five points, the last equal to the first, because line i joins point i to
    // point i + 1 and the fourth line closes the circle.
    const Vector3 expected[] = {{1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}, {1, 0, 0}};
    ASSERT_EQ(lines.vertices().size(), 8u);
    for (size_t i = 0; i < 4; ++i) {
        for (size_t end = 0; end < 2; ++end) {
            const LineVertex& vertex = lines.vertices()[2 * i + end];
            EXPECT_NEAR(vertex.x, expected[i + end].x, 1e-6f);
            EXPECT_NEAR(vertex.y, expected[i + end].y, 1e-6f);
            EXPECT_NEAR(vertex.z, expected[i + end].z, 1e-6f);
        }
    }

    struct Shape {
        const char* name;
        std::function<void(LineObject3D&)> draw;
        // Counts lines, so the check below doubles it to compare with the number of vertices.
        size_t line_count;
    };
    const Vector3 up{0, 0, 1};
    // The counts follow from the arguments. A grid of n divisions has n + 1 lines in both
    // directions and one for its normal: 4 divisions give 2 * 5 + 1 = 11, and -1 gives 2 * 0 + 1 =
    // 1. Zero divisions are a case of their own and draw nothing, not even the normal.
    const Shape shapes[] = {
        {"circle of 0 segments", [&](LineObject3D& l) { l.add_circle({}, 1, 0, 1, up); }, 0},
        {"negative circle", [&](LineObject3D& l) { l.add_circle({}, 1, -3, 1, up); }, 0},
        {"arc",
         [&](LineObject3D& l) {
             l.add_arc({}, {1, 0, 0}, 1.5f, 3, 1, up);
         },
         3},
        {"grid", [&](LineObject3D& l) { l.add_grid({}, up, 2, 1, 4); }, 11},
        {"grid of negative divisions", [&](LineObject3D& l) { l.add_grid({}, up, 2, 1, -1); }, 1},
        {"grid of 0 divisions", [&](LineObject3D& l) { l.add_grid({}, up, 2, 1, 0); }, 0},
        // Ring 0: circle 8 and two arcs of 8; ring 1 (rho = sqrt(0.75), 7 segments): circle and four arcs.
        {"hemisphere", [&](LineObject3D& l) { l.add_hemisphere({}, 1, up, 1, 8, 2); }, 24 + 35},
        {"hemisphere of radius 0", [&](LineObject3D& l) { l.add_hemisphere({}, 0, up, 1, 8, 2); }, 0},
        {"hemisphere of no radius", [&](LineObject3D& l) { l.add_hemisphere({}, std::nanf(""), up, 1, 8, 2); }, 0},
        {"cylinder",
         [&](LineObject3D& l) {
             // Three rings of 6 segments make 18 lines, and 4 more join the ends.
             l.add_cylinder({}, {0, 0, 2}, 1, 1, 6, 3, 4);
         },
         18 + 4},
        {"cone",
         [&](LineObject3D& l) {
             // One circle of 6 segments and 5 lines to the tip.
             l.add_cone({0, 0, 2}, {}, 1, 1, 6, 5);
         },
         6 + 5},
    };
    for (const Shape& shape : shapes) {
        LineObject3D drawn;
        shape.draw(drawn);
        EXPECT_EQ(drawn.vertices().size(), 2 * shape.line_count) << shape.name;
        // The same shape is drawn again into a disabled object, which shows that the switch holds
        // for lines made by the shape methods and not just for direct calls of add_line.
        LineObject3D disabled;
        disabled.set_enabled(false);
        shape.draw(disabled);
        EXPECT_TRUE(disabled.vertices().empty()) << shape.name;
    }

    // The arc turns from its start about the axis: a quarter turn about +z takes +x to -y.
    LineObject3D arc;
    // The angle is a quarter turn in radians and there is one segment, so vertex 1 is already the
    // end of the arc. The start vector also sets the radius, here 2.
    arc.add_arc({0, 0, 0}, {2, 0, 0}, 1.5707964f, 1, 1, up);
    EXPECT_NEAR(arc.vertices()[1].x, 0.0f, 1e-6f);
    EXPECT_NEAR(arc.vertices()[1].y, -2.0f, 1e-6f);
}

TEST_F(LineObjectTest, ShapeCountsAreBoundedToTheLinesALineObjectHolds) {
    constexpr int32_t most = std::numeric_limits<int32_t>::max();
    // The smallest int32_t has no positive counterpart, and subtracting from it overflows, so a
    // count has to be checked before any arithmetic is done with it.
    constexpr int32_t least = std::numeric_limits<int32_t>::min();
    // A count beyond max_shape_count draws as that many, which fills a line object.
    constexpr size_t full = LineObject3D::max_shape_count;
    const Vector3 up{0, 0, 1};
    // Most rows push a single count to its limit and keep the others small, so that a missing
    // bound shows up in the row that names it. Counts of zero switch off the other part of a
    // cylinder or cone: with 0 segments and 0 rings, for instance, just the side lines are left to
    // reach the full number.
    const struct {
        const char* name;
        std::function<void(LineObject3D&)> draw;
        size_t line_count;
    } shapes[] = {
        {"hemisphere segments", [&](LineObject3D& l) { l.add_hemisphere({}, 1, up, 1, most, 1); }, full},
        {"circle", [&](LineObject3D& l) { l.add_circle({}, 1, most, 1, up); }, full},
        {"arc",
         [&](LineObject3D& l) {
             l.add_arc({}, {1, 0, 0}, 1, most, 1, up);
         },
         full},
        {"grid", [&](LineObject3D& l) { l.add_grid({}, up, 1, 1, most); }, full},
        {"hemisphere rings", [&](LineObject3D& l) { l.add_hemisphere({}, 1, up, 1, 4, most); }, full},
        {"cylinder rings", [&](LineObject3D& l) { l.add_cylinder({}, up, 1, 1, 1, most, 0); }, full},
        {"cylinder lines", [&](LineObject3D& l) { l.add_cylinder({}, up, 1, 1, 0, 0, most); }, full},
        {"cone lines", [&](LineObject3D& l) { l.add_cone(up, {}, 1, 1, 0, most); }, full},
        {"least circle", [&](LineObject3D& l) { l.add_circle({}, 1, least, 1, up); }, 0},
        {"least arc",
         [&](LineObject3D& l) {
             l.add_arc({}, {1, 0, 0}, 1, least, 1, up);
         },
         0},
        {"least grid: the normal alone", [&](LineObject3D& l) { l.add_grid({}, up, 1, 1, least); }, 1},
        {"least hemisphere segments", [&](LineObject3D& l) { l.add_hemisphere({}, 1, up, 1, least, 1); }, 0},
        {"least hemisphere rings", [&](LineObject3D& l) { l.add_hemisphere({}, 1, up, 1, 4, least); }, 0},
        {"least cylinder", [&](LineObject3D& l) { l.add_cylinder({}, up, 1, 1, least, least, least); }, 0},
        {"least cone", [&](LineObject3D& l) { l.add_cone(up, {}, 1, 1, least, least); }, 0},
    };
    for (const auto& shape : shapes) {
        LineObject3D drawn;
        shape.draw(drawn);
        EXPECT_EQ(drawn.vertices().size(), 2 * shape.line_count) << shape.name;
    }
}

// Counts the lines a shape offers while they cannot be kept (the object full or disabled); far too many means
// the shape goes on computing lines, which is stopped there.
class CountingLineObject : public LineObject3D {
public:
    // The shape methods reach this override because add_line is virtual, so it sees the lines they
    // offer before the base class decides whether to keep them.
    void add_line(const Vector3& a, const Vector3& b, uint32_t argb) override {
        // The order of the tests matters: offered_in_vain goes up only when the line cannot be
        // kept, because && skips the increment otherwise. The 1001st such line throws, which ends
        // a loop that could run on for a very long time.
        if ((disabled || vertices().size() > max_vertices) && ++offered_in_vain > 1000) {
            throw std::runtime_error("a line object that keeps no more lines is still given lines");
        }
        LineObject3D::add_line(a, b, argb);
    }
    // Sets the base class's switch and the flag that add_line reads. Calling set_enabled(false)
    // alone would stop the lines but leave offered_in_vain at 0, and the test would pass without
    // testing anything.
    void disable() {
        set_enabled(false);
        disabled = true;
    }

    bool disabled = false;
    // Runs on from shape to shape unless the test sets it back to 0.
    size_t offered_in_vain = 0;
};

TEST_F(LineObjectTest, ShapesStopComputingOnceTheLineObjectKeepsNoMoreLines) {
    constexpr int32_t most = std::numeric_limits<int32_t>::max();
    const Vector3 up{0, 0, 1};
    // The order of the rows matters: the hemisphere is drawn once more by its index, 3, at the end
    // of the test.
    const struct {
        const char* name;
        std::function<void(LineObject3D&)> draw;
    } shapes[] = {
        {"circle", [&](LineObject3D& l) { l.add_circle({}, 1, most, 1, up); }},
        {"arc",
         [&](LineObject3D& l) {
             l.add_arc({}, {1, 0, 0}, 1, most, 1, up);
         }},
        {"grid", [&](LineObject3D& l) { l.add_grid({}, up, 1, 1, most); }},
        {"hemisphere", [&](LineObject3D& l) { l.add_hemisphere({}, 1, up, 1, most, most); }},
        {"cylinder", [&](LineObject3D& l) { l.add_cylinder({}, up, 1, 1, most, most, most); }},
        {"cone", [&](LineObject3D& l) { l.add_cone(up, {}, 1, 1, most, most); }},
    };
    const size_t full = 2 * size_t(LineObject3D::max_shape_count);
    // One full object serves the whole table, because no shape may change it; the size is checked
    // again after each one.
    CountingLineObject filled;
    add_lines(filled, LineObject3D::max_shape_count);
    ASSERT_EQ(filled.vertices().size(), full);
    CountingLineObject disabled;
    disabled.disable();
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.name);
        // A shape may offer one line before it looks.
        filled.offered_in_vain = 0;
        // A shape that goes on computing throws from add_line; catching that here reports it under
        // the shape's name and lets the remaining rows run.
        EXPECT_NO_THROW(shape.draw(filled));
        EXPECT_LE(filled.offered_in_vain, 1u);
        EXPECT_EQ(filled.vertices().size(), full);
        disabled.offered_in_vain = 0;
        EXPECT_NO_THROW(shape.draw(disabled));
        EXPECT_LE(disabled.offered_in_vain, 1u);
        EXPECT_TRUE(disabled.vertices().empty());
    }
    // The first latitude circle of the largest hemisphere fills a new line object; the rest is never computed.
    CountingLineObject drawn;
    EXPECT_NO_THROW(shapes[3].draw(drawn));
    // The first circle fits exactly, so not even one line may be offered after it. The single
    // wasted line allowed above is for objects that were full or disabled from the start.
    EXPECT_EQ(drawn.offered_in_vain, 0u);
    EXPECT_EQ(drawn.vertices().size(), full);
}

// A deep copy of a hierarchy holding a line object copies its scene part and switches, never its lines.
TEST_F(LineObjectTest, DeepCopiesOfAHierarchyCopyItsLineObjectsWithoutTheirLines) {
    Object3D root;
    LineObject3D lines;
    // The position, the rasterizer switch and screen space are set away from what a new line
    // object has, so that finding them in the copy proves they were copied.
    lines.local.set_translation({0, 0, -10});
    lines.set_rasterizer_switch(false);
    lines.set_screen_space(true);
    add_lines(lines, 3);
    lines.set_parent(&root);
    const testing::DeepCopy copies = testing::deep_copy(root);
    // Two objects were copied, the root and the line object below it, although just the root was
    // handed in.
    ASSERT_EQ(copies.owned.size(), 2u);
    auto& root_copy = dynamic_cast<Object3D&>(*copies.results[0].object);
    ASSERT_EQ(root_copy.child_count(), 1u);
    auto* copy = dynamic_cast<LineObject3D*>(root_copy.first_child());
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, &lines);
    EXPECT_EQ(copy->local.m[14], -10.0f);
    EXPECT_TRUE(copy->screen_space());
    EXPECT_EQ(copy->parameters().word2(), 0u);
    EXPECT_TRUE(copy->vertices().empty());
    // The copy has an empty batch of its own, as a new line object does, so rendering it submits
    // nothing until lines are added.
    ASSERT_EQ(copy->batches().size(), 1u);
    copy->render(device);
    EXPECT_TRUE(device.submissions().empty());

    add_lines(*copy, 2);
    copy->render(device);
    ASSERT_EQ(device.submissions().size(), 1u);
    // The submitted batch is recognised by its address as the copy's own. The counts that follow,
    // 2 in the copy and 3 in the original, show that the two share no storage.
    EXPECT_EQ(device.objects(Op::submit), std::vector<const void*>{copy->batches()[0].get()});
    EXPECT_EQ(copy->batches()[0]->count, 2u);
    EXPECT_EQ(lines.batches()[0]->count, 3u);
}

TEST(LineObject, LineRecordsWithinATenthEitherWayRoundAreOneLine) {
    std::vector<LineRecord> list;
    // The one record the cases are compared with. A candidate is a duplicate when its six
    // coordinates all lie within 0.1, the limit included, either as given or with its two ends
    // swapped. So {1, 1, 1, -0.1, 0, 0.1} is one, while 0.10001 in a single coordinate is enough
    // to be added.
    LineObject3D::add_unique_line(list, {0, 0, 0, 1, 1, 1});
    const struct {
        LineRecord record;
        bool added;
    } cases[] = {
        {{0.1f, 0, 0, 1, 1, 1}, false},    {{1, 1, 1, 0, 0, 0}, false},   {{1, 1, 1, -0.1f, 0, 0.1f}, false},
        {{0.10001f, 0, 0, 1, 1, 1}, true}, {{0, 0, 0, 1, 1, 1.2f}, true},
    };
    for (const auto& c : cases) {
        const size_t before = list.size();
        LineObject3D::add_unique_line(list, c.record);
        EXPECT_EQ(list.size() != before, c.added) << c.record.x0 << " " << c.record.z1;
        // Drops a record that was just added, so that the next case is compared with the first
        // record alone.
        list.resize(1);
    }
}

TEST(LineObject, SubdividingATriangleKeepsItsPointsOnTheUnitSphere) {
    std::vector<Vector3> points{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    std::vector<std::array<uint32_t, 3>> triangles{{0, 1, 2}};
    // Appends the midpoints of edges 0-1, 1-2 and 2-0 as points 3, 4 and 5, pushed out to length
    // 1: (0.5, 0.5, 0) becomes (0.7071, 0.7071, 0).
    LineObject3D::subdivide_triangle(0, triangles, points);
    ASSERT_EQ(points.size(), 6u);
    for (const Vector3& p : points) EXPECT_NEAR(p.length(), 1.0f, 1e-6f);
    EXPECT_NEAR(points[3].x, std::sqrt(0.5f), 1e-6f);
    EXPECT_NEAR(points[3].y, std::sqrt(0.5f), 1e-6f);
    // The middle triangle takes the place of the one divided, at index 0, and the three corner
    // triangles are appended. They keep the winding of the original, and indices of other
    // triangles in the list would stay valid.
    const std::vector<std::array<uint32_t, 3>> expected{{3, 4, 5}, {0, 3, 5}, {1, 4, 3}, {2, 5, 4}};
    EXPECT_EQ(triangles, expected);
}

TEST_F(LineObjectTest, ParametersFollowTheCameraOrScreenSpace) {
    LineObject3D lines;
    lines.set_local_pos({5, 0, 0});
    // Brings the world matrix up to date with the new local position, which is read from m[12]
    // below.
    lines.update();
    LineObject3D::LineSP& sp = lines.parameters();
    // The block answers as its own rasterizer and transform. The casts are needed because a base
    // class part can lie at another address than the whole object.
    ASSERT_EQ(sp.rasterizer(), static_cast<RasterizerSP*>(&sp));
    ASSERT_EQ(sp.transform(), static_cast<TransformSP*>(&sp));
    EXPECT_EQ(sp.light(), nullptr);
    EXPECT_EQ(sp.texture(0), nullptr);
    const RasterizerSP& r = sp;
    EXPECT_EQ((std::vector<uint32_t>{r.word0(), r.word1(), r.word2(), r.word3(), r.word4(), r.word9()}),
              (std::vector<uint32_t>{0, 2, 1, 1, 0, 0}));
    EXPECT_EQ(r.flag7(), 15);
    lines.set_rasterizer_switch(false);
    EXPECT_EQ(r.word2(), 0u);

    const TransformSP& t = sp;
    EXPECT_EQ(t.world_matrix()->m[12], 5.0f);
    // The matrices are compared by address: the block hands out the camera's own, so a later
    // change of the camera shows without another call on the line object.
    EXPECT_EQ(t.view_matrix(), &camera.view_matrix());
    EXPECT_EQ(t.projection_matrix(), &camera.projection_matrix());
    lines.set_screen_space(true);
    EXPECT_EQ(t.view_matrix(), &Matrix4::identity());
    Matrix4 flattened;
    flattened.m[10] = 0.0f;
    // With m[10] at zero the depth of a point no longer affects the projected z. memcmp compares
    // bits, so even a -0.0 in place of 0.0 would fail.
    EXPECT_EQ(std::memcmp(t.projection_matrix()->m, flattened.m, sizeof flattened.m), 0);
}

TEST_F(LineObjectTest, TheSharedLineObjectsTakeTheScenesDebugDrawing) {
    for (LineObject3D* shared : shared_line_objects) ASSERT_NE(shared, nullptr);
    EXPECT_EQ(shared_line_objects[0]->parameters().word2(), 1u);
    EXPECT_EQ(shared_line_objects[1]->parameters().word2(), 0u);
    EXPECT_EQ(shared_line_objects[3]->parameters().word2(), 0u);
    EXPECT_TRUE(shared_line_objects[3]->screen_space());
    // Entry 3 is left out because it is the one in screen space, where the view matrix is not the
    // camera's.
    for (size_t i : {0, 1, 2, 4}) {
        EXPECT_FALSE(shared_line_objects[i]->screen_space()) << i;
        EXPECT_EQ(shared_line_objects[i]->parameters().view_matrix(), &camera.view_matrix()) << i;
    }

    Object3D parent, child;
    child.set_parent(&parent);
    child.set_local_pos({0, 3, 0});
    // World positions have to be computed before drawing; the link's end at y = 3 is the child's
    // position in the world.
    parent.update_tree();
    child.debug_draw_axes();
    child.debug_draw_parent_links();
    camera.debug_draw_frustum(1, 0, 0);
    // Three axes and the frustum's twelve edges in entry 0; the one parent link in entry 1.
    EXPECT_EQ(shared_line_objects[0]->vertices().size(), 2u * (3 + 12));
    ASSERT_EQ(shared_line_objects[1]->vertices().size(), 2u);
    EXPECT_EQ(shared_line_objects[1]->vertices()[1].y, 3.0f);

    // Gone with the render system, and the scene draws into nothing.
    system.reset();
    for (LineObject3D* shared : shared_line_objects) EXPECT_EQ(shared, nullptr);
    EXPECT_EQ(debug_line_sink(DebugLineSink::shared_debug), nullptr);
    // Drawing without a sink must do nothing and must not crash.
    child.debug_draw_axes();
    // Restores a render system for the rest of the fixture. Its shared line objects are new, so
    // neither the earlier lines nor the axes drawn in between may appear in them.
    system = std::make_unique<RenderSystem>();
    EXPECT_TRUE(shared_line_objects[0]->vertices().empty());
}

TEST_F(LineObjectTest, ANewDocumentIsLookedUpAtTheNextRender) {
    LineObject3D lines;
    add_lines(lines, 1);
    lines.render(device);
    system->registry().load_xml(document("", template_definition("LineObject", reference("Gouraud"))), "lines.xml",
                                false);
    // Looked up after the load, so this is the template the new document defines; the second
    // submission has to carry it instead of one remembered from the first render.
    const RenderTemplate* replaced = system->registry().find_template("LineObject");
    lines.render(device);
    const auto submitted = device.submissions();
    ASSERT_EQ(submitted.size(), 2u);
    EXPECT_EQ(submitted[1].template_entry, replaced);
}

TEST(LineObjectDeathTest, RenderingNeedsTheRenderSystem) {
    // The statement runs in a child process, which has to die with a message containing
    // RenderSystem. No lines are added, so the demand holds for an empty line object too.
    EXPECT_DEATH(
        {
            LineObject3D lines;
            RecordingDevice device;
            lines.render(device);
        },
        "RenderSystem");
}

}  // namespace
}  // namespace kst
