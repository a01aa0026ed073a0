#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "render/api/debug_line_sink.h"
#include "render/draw_in_progress.h"
#include "render/producers.h"
#include "render/render_batch.h"
#include "render/render_system.h"
#include "render/renderable.h"
#include "render/shader_parameters.h"

namespace kst {

// One end of a line: position in the line object's space and colour as 0xAARRGGBB. 16 bytes, handed to the
// device as they are.
struct LineVertex {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    uint32_t argb = 0;
};
static_assert(sizeof(LineVertex) == 16);

// The two end points of a line, for lists without duplicates.
struct LineRecord {
    float x0, y0, z0;
    float x1, y1, z1;
};

// Coloured line segments drawn with the scene, refilled as often as the owner likes (debug drawing refills
// them per frame), with ready-made shapes. All vertices live in one list that the producer copies from; the
// list is cut into batches of at most 30,001 lines so that no draw exceeds 60,002 vertices.
//
// Only the scene-node part is stored, never the lines; a deep copy is a line object with that part and the
// switches, without lines.
class LineObject3D : public RenderableObject3D, public DebugLineSink {
public:
    static constexpr uint32_t lines_per_batch = 30000;  // a batch takes one more before the next starts
    static constexpr size_t max_vertices = 2000000;
    // The most segments, rings, divisions or lines a shape takes: as many lines as a line object holds. A larger
    // count, which no line object could draw whole, is taken as this one (and a count below its negative as
    // that), so that every count gives a finite, defined shape.
    static constexpr int32_t max_shape_count = int32_t(max_vertices / 2 + 1);

    // Camera transforms, or none when the lines are in screen space.
    class LineSP : public ShaderParameterSource, public RasterizerSPConfigurable, public TransformSPCamera {
    public:
        explicit LineSP(const LineObject3D& owner);
        RasterizerSP* rasterizer() override { return this; }
        TransformSP* transform() override { return this; }
        const Matrix4* world_matrix() const override;
        const Matrix4* view_matrix() const override;
        const Matrix4* projection_matrix() const override;

    private:
        const LineObject3D& owner_;
    };

    // Hands the owner's vertices to the device: position, then colour.
    class LineProducer : public GeometryProducer {
    public:
        explicit LineProducer(const LineObject3D& owner) : owner_(owner) {}
        uint32_t production_mode() const override;
        // Counts whole lines only.
        VertexChannels vertex_layout(uint32_t& vertex_count) const override;
        // The range must lie within the owner's vertices; the device asks for at most what the layout reported.
        void produce(uint8_t* destination, uint32_t first, uint32_t count) override;

    private:
        const LineObject3D& owner_;
    };

    LineObject3D();
    LineObject3D(const LineObject3D&) = delete;
    LineObject3D& operator=(const LineObject3D&) = delete;
    ~LineObject3D() override;

    Clonable* clone() const override;
    void render(RenderDevice& device) override;

    // Dropped while disabled, and once more than 2,000,000 vertices are stored.
    void add_line(const Vector3& a, const Vector3& b, uint32_t argb) override;
    // Keeps the first batch, empty.
    void clear();
    void set_rasterizer_switch(bool on) { parameters_.word2_value = on ? 1 : 0; }
    void set_screen_space(bool on) { screen_space_ = on ? 1 : 0; }
    bool screen_space() const { return screen_space_ != 0; }
    void set_enabled(bool on) { enabled_ = on ? 1 : 0; }

    // Whether add_line would keep a line: enabled and not yet full. Once it would not, nothing changes any more
    // until clear or enabling, so shapes stop computing there.
    bool takes_lines() const;

    // Shapes: counts below the stated minimum draw nothing, counts beyond max_shape_count are bounded to it.
    // Directions are expected to have length 1.
    // n segments (n >= 0) around `normal`.
    void add_circle(const Vector3& center, float radius, int32_t segments, uint32_t argb, const Vector3& normal);
    // From `start` about `axis` through `angle` radians.
    void add_arc(const Vector3& center, const Vector3& start, float angle, int32_t segments, uint32_t argb,
                 const Vector3& axis);
    // A square of half size `half_size` across `normal` with divisions + 1 lines each way (divisions >= 1),
    // and the normal itself; 0 divisions draw nothing, fewer draw the normal alone.
    void add_grid(const Vector3& center, const Vector3& normal, float half_size, uint32_t argb, int32_t divisions);
    // The half on the -axis side: `rings` latitude circles and half circles in the two planes through the axis
    // (rings >= 1, a finite radius other than 0).
    void add_hemisphere(const Vector3& center, float radius, const Vector3& axis, uint32_t argb, int32_t segments,
                        int32_t rings);
    void add_cylinder(const Vector3& a, const Vector3& b, float radius, uint32_t argb, int32_t segments, int32_t rings,
                      int32_t lines);
    void add_cone(const Vector3& apex, const Vector3& base, float radius, uint32_t argb, int32_t segments,
                  int32_t lines);

    // Appends the record unless the list holds one equal to it within 0.1, either way round.
    static void add_unique_line(std::vector<LineRecord>& list, const LineRecord& record);
    // Splits triangle i of index triples into four, adding the three edge midpoints pushed onto the unit
    // sphere; indices must lie within the point list.
    static void subdivide_triangle(size_t i, std::vector<std::array<uint32_t, 3>>& triangles,
                                   std::vector<Vector3>& points);

    const std::vector<LineVertex>& vertices() const { return vertices_; }
    const std::vector<std::unique_ptr<RenderBatch>>& batches() const { return batches_; }
    LineSP& parameters() { return parameters_; }
    LineProducer& producer() { return producer_; }

private:
    void start_batch();
    // Lines through center + u cos(i step) + v sin(i step) for i = 0 to segments.
    void add_turn(const Vector3& center, const Vector3& u, const Vector3& v, float step, int32_t segments,
                  uint32_t argb);

    LineSP parameters_;
    LineProducer producer_;
    std::vector<std::unique_ptr<RenderBatch>> batches_;
    uint8_t screen_space_ = 0;
    uint64_t template_stamp_ = 0;
    std::vector<LineVertex> vertices_;
    uint8_t enabled_ = 1;
    // The innermost draw under way, or null.
    DrawInProgress* drawing_ = nullptr;
};

// The debug line objects the render system creates and owns while it lives: 0 for cameras, scene objects and
// ambient cubes, 1 (rasterizer switch off) for scene hierarchies, 3 in screen space with the switch off; 2 and
// 4 as constructed. Null while no render system lives.
extern std::array<LineObject3D*, shared_line_object_count> shared_line_objects;

// Creates the shared line objects and installs entries 0 and 1 as the scene's debug line sinks.
std::array<std::unique_ptr<LineObject3D>, shared_line_object_count> create_shared_line_objects();
// Removes the sinks and the pointers; the objects go with their owner.
void forget_shared_line_objects();

}  // namespace kst
