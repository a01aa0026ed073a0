/*
 * Collects coloured line segments in one vertex list and draws them in batches, with helpers that
 * break circles, arcs, grids, hemispheres, cylinders and cones into such segments. The shapes work
 * out points and end in add_line, which appends two vertices and extends the last batch, so a
 * batch is a range of the list and holds no vertices itself. While render submits the batches, the
 * producer copies vertices out of the list and the shader parameters supply the matrices, both
 * reading the owner through a reference. The constructor starts the first batch, which add_line
 * and clear rely on.
 */
#include "render/line_object.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "core/matrix.h"
#include "render/api/render_device.h"
#include "render/render_method_registry.h"
#include "render/render_system.h"
#include "scene/matrix_rows.h"
#include "script/number_conversion.h"

namespace kst {

// Pointers only: the objects belong to the array that create_shared_line_objects returns, so an
// entry holds just as long as its object is kept there.
std::array<LineObject3D*, shared_line_object_count> shared_line_objects{};

namespace {

constexpr float two_pi = 6.2831855f;
constexpr float pi = 3.1415927f;
constexpr float short_length = 0.0001f;
constexpr float unique_line_tolerance = 0.1f;

const script::idstring& template_name() {
    static const script::idstring name("LineObject");
    return name;
}

const script::idstring& batch_name() {
    static const script::idstring name("LineObject3D");
    return name;
}

// Two unit directions across `normal`: `normal` with one component changed, made orthogonal to it, and the
// cross product of the two.
void frame_around(const Vector3& normal, Vector3& u, Vector3& v) {
    // Changing one component turns t away from `normal`; were the two parallel, the projection
    // below would leave nothing. For normal (0, 0, 1), t is (1, 0, 1), u becomes (1, 0, 0) and v
    // (0, 1, 0). A zero normal gives v = 0, which flattens a circle to a line.
    Vector3 t = normal;
    if (std::fabs(normal.x) < math_tolerance) {
        t.x = 1.0f;
    } else if (std::fabs(normal.y) < math_tolerance) {
        t.y = 1.0f;
    } else {
        // Here x and y are both clear of 0, so dropping x does turn t, and the y left in it keeps
        // it from being zero.
        t.x = 0.0f;
    }
    u = normalized_or_zero(t - normal * dot(t, normal));
    v = cross(normal, u);
}

int32_t bounded(int32_t count) {
    return std::clamp(count, -LineObject3D::max_shape_count, LineObject3D::max_shape_count);
}

// Both differences are tested, so a NaN on either side counts as not near.
bool near(float a, float b, float tolerance) { return a - b <= tolerance && b - a <= tolerance; }

bool near(const Vector3& a, const Vector3& b, float tolerance) {
    return near(a.x, b.x, tolerance) && near(a.y, b.y, tolerance) && near(a.z, b.z, tolerance);
}

Vector3 start_of(const LineRecord& r) { return {r.x0, r.y0, r.z0}; }
Vector3 end_of(const LineRecord& r) { return {r.x1, r.y1, r.z1}; }

// The tolerance holds per coordinate and for either direction: (0, 0, 0) to (1, 0, 0) is the same
// line as (1.05, 0, 0) to (0, 0, 0).
bool same_line(const LineRecord& a, const LineRecord& b) {
    const float t = unique_line_tolerance;
    return (near(start_of(a), start_of(b), t) && near(end_of(a), end_of(b), t)) ||
           (near(start_of(a), end_of(b), t) && near(end_of(a), start_of(b), t));
}

}  // namespace

// Only the reference may be kept here: the owner is still under construction and its later members
// do not exist yet. word2 is the value set_rasterizer_switch rewrites, so the switch starts on.
LineObject3D::LineSP::LineSP(const LineObject3D& owner) : owner_(owner) {
    word0_value = 0;
    word1_value = 2;
    word2_value = 1;
    word3_value = 1;
    word4_value = 0;
    flag7_value = 15;
}

const Matrix4* LineObject3D::LineSP::world_matrix() const { return &owner_.world; }

const Matrix4* LineObject3D::LineSP::view_matrix() const {
    return owner_.screen_space() ? &Matrix4::identity() : TransformSPCamera::view_matrix();
}

const Matrix4* LineObject3D::LineSP::projection_matrix() const {
    if (!owner_.screen_space()) return TransformSPCamera::projection_matrix();
    // Rewritten at every call, so nothing that wrote into it lasts.
    static Matrix4 flattened;
    flattened.set_identity();
    // With the third diagonal element at 0, z no longer reaches the output, so screen-space lines
    // come out at depth 0 whatever z they were given.
    flattened.m[10] = 0.0f;
    return &flattened;
}

uint32_t LineObject3D::LineProducer::production_mode() const { return 1; }

VertexChannels LineObject3D::LineProducer::vertex_layout(uint32_t& vertex_count) const {
    // Rounded down to an even number, so a lone end is never drawn: 7 vertices count as 6.
    vertex_count = static_cast<uint32_t>(owner_.vertices_.size() & ~size_t{1});
    // Twelve bytes of position and four of colour: this must stay in step with LineVertex, whose
    // bytes produce copies unchanged.
    return {VertexChannel{channel_type::float3, channel_usage::position},
            VertexChannel{channel_type::packed_colour, channel_usage::colour}};
}

void LineObject3D::LineProducer::produce(uint8_t* destination, uint32_t first, uint32_t count) {
    // An empty list may have a null data pointer, which memcpy must not be given even for 0 bytes.
    if (count == 0) return;
    std::memcpy(destination, owner_.vertices_.data() + first, size_t{count} * sizeof(LineVertex));
}

LineObject3D::LineObject3D() : parameters_(*this), producer_(*this) {
    start_batch();
    Object3D::update();
}

// Tells draws still under way that the object is gone, so that render returns without touching its
// members again.
LineObject3D::~LineObject3D() { DrawInProgress::end_all(drawing_); }

Clonable* LineObject3D::clone() const {
    // Held until whole: a copy that runs out of memory part way is deleted.
    auto copy = std::make_unique<LineObject3D>();
    copy->RenderableObject3D::assign(*this);
    // The rasterizer switch lives in the shader parameters, so it has to be copied separately from
    // the base part.
    copy->parameters_.word2_value = parameters_.word2_value;
    copy->screen_space_ = screen_space_;
    copy->enabled_ = enabled_;
    prepare_clone(*copy);
    return copy.release();
}

void LineObject3D::start_batch() {
    auto batch = std::make_unique<RenderBatch>();
    batch->kind = RenderBatch::line_object_kind;
    batch->mode = RenderBatch::line_object_mode;
    // Without a render system the entry is left as the batch has it; render looks it up again when
    // its template stamp is outdated.
    if (RenderSystem* system = RenderSystem::try_instance()) {
        batch->template_entry = system->registry().find_template(template_name());
    }
    batch->parameters = &parameters_;
    batch->producers.push_back(&producer_);
    batch->name = batch_name();
    // `first` counts vertices and `count` lines, hence the factor 2: after a batch of 30,001 lines
    // from 0, the next starts at vertex 60,002.
    if (!batches_.empty()) batch->first = batches_.back()->first + 2 * batches_.back()->count;
    batches_.push_back(std::move(batch));
}

bool LineObject3D::takes_lines() const { return enabled_ != 0 && vertices_.size() <= max_vertices; }

void LineObject3D::add_line(const Vector3& a, const Vector3& b, uint32_t argb) {
    if (enabled_ == 0) return;
    // Tested before the line is added, with `>`, so a batch closes at 30,001 lines.
    if (batches_.back()->count > lines_per_batch) start_batch();
    if (vertices_.size() > max_vertices) return;
    vertices_.push_back({a.x, a.y, a.z, argb});
    vertices_.push_back({b.x, b.y, b.z, argb});
    RenderBatch& last = *batches_.back();
    // Derived from the list size, not counted up: with `first` at 60,002 and 60,004 vertices
    // stored, the count is 30,002 - 30,001 = 1.
    last.count = static_cast<uint32_t>(vertices_.size() / 2) - last.first / 2;
}

void LineObject3D::clear() {
    // Swapping with an empty vector gives the memory back, which vector::clear would not do.
    std::vector<LineVertex>().swap(vertices_);
    batches_.resize(1);
    batches_.front()->count = 0;
}

void LineObject3D::render(RenderDevice& device) {
    const DrawInProgress drawing(drawing_);
    RenderSystem* system = RenderSystem::instance();
    if (templates_outdated(template_stamp_)) {
        const RenderTemplate* entry = system->registry().find_template(template_name());
        for (auto& batch : batches_) batch->template_entry = entry;
    }
    // By index: the host's code run by a submission may add lines, and so batches, moving the list; or delete
    // this object, which ends the draw.
    for (size_t i = 0; i < batches_.size(); ++i) {
        // An emptied object keeps its first batch at count 0, and that must not reach the device.
        if (batches_[i]->count == 0) continue;
        device.submit(batches_[i].get());
        // Must come straight after the submission, before the loop condition reads batches_ of an
        // object that may be deleted.
        if (drawing.gone()) return;
    }
}

void LineObject3D::add_circle(const Vector3& center, float radius, int32_t segments, uint32_t argb,
                              const Vector3& normal) {
    segments = bounded(segments);
    if (segments < 0) return;
    Vector3 u, v;
    frame_around(normal, u, v);
    u *= radius;
    v *= radius;
    // With 0 segments the step is a division by zero, but add_turn then makes no pass and never
    // uses it.
    add_turn(center, u, v, two_pi / static_cast<float>(segments), segments, argb);
}

void LineObject3D::add_arc(const Vector3& center, const Vector3& start, float angle, int32_t segments, uint32_t argb,
                           const Vector3& axis) {
    segments = bounded(segments);
    if (segments < 0) return;
    const Vector3 d = start - center;
    const float length = d.length();
    // A start closer to the center than 0.0001 has no usable direction; u and v become 0 and the
    // segments shrink to points at the center.
    Vector3 u = length < short_length ? Vector3() : d * (1.0f / length);
    // The order of the factors sets the direction: from (1, 0, 0) about (0, 0, 1), a quarter turn
    // ends at (0, -1, 0), opposite to the way add_circle runs. The start should lie square to the
    // axis.
    Vector3 v = cross(u, axis);
    u *= length;
    v *= length;
    add_turn(center, u, v, angle / static_cast<float>(segments), segments, argb);
}

void LineObject3D::add_turn(const Vector3& center, const Vector3& u, const Vector3& v, float step, int32_t segments,
                            uint32_t argb) {
    Vector3 previous = center + u;
    for (int32_t i = 1; i <= segments && takes_lines(); ++i) {
        // Taken from i each time instead of summed up, so rounding errors do not grow along the
        // turn.
        const float angle = static_cast<float>(i) * step;
        const Vector3 point = center + u * std::cos(angle) + v * std::sin(angle);
        add_line(previous, point, argb);
        previous = point;
    }
}

void LineObject3D::add_grid(const Vector3& center, const Vector3& normal, float half_size, uint32_t argb,
                            int32_t divisions) {
    // The lines are divisions apart: none fit without a division.
    if (divisions == 0) return;
    divisions = bounded(divisions);
    Vector3 u, v;
    frame_around(normal, u, v);
    u *= half_size;
    v *= half_size;
    for (int32_t i = 0; i <= divisions && takes_lines(); ++i) {
        // Runs from -1 to 1: 4 divisions give -1, -0.5, 0, 0.5 and 1, five lines.
        const float t = 2.0f * static_cast<float>(i) / static_cast<float>(divisions) - 1.0f;
        add_line(center + u * t - v, center + u * t + v, argb);
    }
    for (int32_t i = 0; i <= divisions && takes_lines(); ++i) {
        const float t = 2.0f * static_cast<float>(i) / static_cast<float>(divisions) - 1.0f;
        add_line(center + v * t - u, center + v * t + u, argb);
    }
    add_line(center, center + normal * half_size, argb);
}

void LineObject3D::add_hemisphere(const Vector3& center, float radius, const Vector3& axis, uint32_t argb,
                                  int32_t segments, int32_t rings) {
    // Each ring's segments scale with its radius over the whole radius: that ratio needs a radius other than 0
    // whose square is finite.
    if (rings < 1 || radius == 0.0f || !std::isfinite(radius * radius)) return;
    segments = bounded(segments);
    rings = bounded(rings);
    Vector3 u, v;
    frame_around(axis, u, v);
    for (int32_t k = 0; k < rings && takes_lines(); ++k) {
        const float h = static_cast<float>(k) * radius / static_cast<float>(rings);
        const float rho = std::sqrt(radius * radius - h * h);
        // Rounded to the nearest count, so smaller rings get fewer segments. Radius 2 with 2 rings
        // and 16 segments has h = 1 and rho = 1.732 at k = 1, giving 14.36, cut to 14.
        const int32_t s = script::trunc_to_i32(static_cast<float>(segments) * rho / radius + 0.5f);
        add_circle(center - axis * h, rho, s, argb, axis);
        // The axis signs in these four calls make each half circle bulge towards -axis; flipping
        // one would send its arc to the other side.
        add_arc(center + u * h, center + u * h + v * rho, pi, s, argb, u);
        add_arc(center + v * h, center + v * h + u * rho, pi, s, argb, -v);
        // At k = 0 the mirrored arcs would lie on top of the two just drawn.
        if (k > 0) {
            add_arc(center - u * h, center - u * h - v * rho, pi, s, argb, -u);
            add_arc(center - v * h, center - v * h - u * rho, pi, s, argb, v);
        }
    }
}

void LineObject3D::add_cylinder(const Vector3& a, const Vector3& b, float radius, uint32_t argb, int32_t segments,
                                int32_t rings, int32_t lines) {
    rings = bounded(rings);
    lines = bounded(lines);
    const Vector3 axis = b - a;
    const Vector3 normal = normalized_or_zero(axis);
    for (int32_t k = 0; k < rings && takes_lines(); ++k) {
        // A single ring sits halfway, which also avoids 0 / 0; three rings sit at 0, 0.5 and 1.
        const float t = rings == 1 ? 0.5f : static_cast<float>(k) / static_cast<float>(rings - 1);
        add_circle(a + axis * t, radius, segments, argb, normal);
    }
    Vector3 u, v;
    frame_around(normal, u, v);
    for (int32_t j = 0; j < lines && takes_lines(); ++j) {
        // j stops short of `lines`, so the full turn, which would repeat the first line, is left
        // out.
        const float angle = static_cast<float>(j) / static_cast<float>(lines) * two_pi;
        const Vector3 offset = (u * std::cos(angle) + v * std::sin(angle)) * radius;
        add_line(a + offset, a + offset + axis, argb);
    }
}

void LineObject3D::add_cone(const Vector3& apex, const Vector3& base, float radius, uint32_t argb, int32_t segments,
                            int32_t lines) {
    lines = bounded(lines);
    const Vector3 normal = normalized_or_zero(apex - base);
    add_circle(base, radius, segments, argb, normal);
    Vector3 u, v;
    frame_around(normal, u, v);
    for (int32_t j = 0; j < lines && takes_lines(); ++j) {
        const float angle = static_cast<float>(j) / static_cast<float>(lines) * two_pi;
        add_line(apex, base + (u * std::cos(angle) + v * std::sin(angle)) * radius, argb);
    }
}

void LineObject3D::add_unique_line(std::vector<LineRecord>& list, const LineRecord& record) {
    for (const LineRecord& existing : list) {
        if (same_line(existing, record)) return;
    }
    list.push_back(record);
}

void LineObject3D::subdivide_triangle(size_t i, std::vector<std::array<uint32_t, 3>>& triangles,
                                      std::vector<Vector3>& points) {
    // Copied out, because slot i is overwritten below while the corner triangles still need the
    // old indices.
    const auto [a, b, c] = triangles[i];
    const auto next = static_cast<uint32_t>(points.size());
    // Opposite points on the sphere sum to zero and give a zero midpoint.
    const Vector3 ab = normalized_or_zero(points[a] + points[b]);
    const Vector3 bc = normalized_or_zero(points[b] + points[c]);
    const Vector3 ca = normalized_or_zero(points[c] + points[a]);
    points.push_back(ab);
    points.push_back(bc);
    points.push_back(ca);
    const uint32_t i_ab = next, i_bc = next + 1, i_ca = next + 2;
    // The middle triangle takes slot i and the corners go to the end, all in the old winding.
    // Triangle {0, 1, 2} over three points becomes {3, 4, 5}, {0, 3, 5}, {1, 4, 3} and {2, 5, 4}.
    // Neighbours sharing an edge each add their own midpoint.
    triangles[i] = {i_ab, i_bc, i_ca};
    triangles.push_back({a, i_ab, i_ca});
    triangles.push_back({b, i_bc, i_ab});
    triangles.push_back({c, i_ca, i_bc});
}

std::array<std::unique_ptr<LineObject3D>, shared_line_object_count> create_shared_line_objects() {
    std::array<std::unique_ptr<LineObject3D>, shared_line_object_count> objects;
    for (size_t i = 0; i < shared_line_object_count; ++i) {
        objects[i] = std::make_unique<LineObject3D>();
        shared_line_objects[i] = objects[i].get();
    }
    objects[1]->set_rasterizer_switch(false);
    objects[3]->set_rasterizer_switch(false);
    objects[3]->set_screen_space(true);
    set_debug_line_sink(DebugLineSink::shared_debug, objects[0].get());
    set_debug_line_sink(DebugLineSink::hierarchy, objects[1].get());
    return objects;
}

void forget_shared_line_objects() {
    // The sinks hold plain pointers to the shared objects, so this has to run before the owner
    // destroys them.
    set_debug_line_sink(DebugLineSink::shared_debug, nullptr);
    set_debug_line_sink(DebugLineSink::hierarchy, nullptr);
    shared_line_objects.fill(nullptr);
}

}  // namespace kst
