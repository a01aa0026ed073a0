/*
 * Draws a textured square that turns with the camera at an object's world position. The corner
 * data is one constant square shared between halos; what differs per halo is the matrix, rebuilt
 * on each drawn frame from the camera's axes, the size and the position. The batch is set up once
 * in the constructor, which needs an existing render system, and refers back to the halo through
 * its parameters object, so texture and state changes show without rebuilding it.
 */
#include "render/halo.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>

#include "render/api/render_device.h"
#include "render/render_system.h"
#include "render/texture.h"
#include "scene/camera.h"
#include "scene/matrix_rows.h"
#include "utility/archive.h"
#include "utility/reference_map.h"

namespace kst {

namespace {

const script::idstring& template_name() {
    static const script::idstring name("Halo");
    return name;
}

// Copied to the device as raw bytes, so the fields must match vertex_layout: three floats of
// position, then two of texture coordinates, 20 bytes in all.
struct SquareVertex {
    float x, y, z, u, v;
};
// v runs against y: the lower corners have v = 1 and the upper ones v = 0.
constexpr SquareVertex square_vertices[4] = {
    {-1, -1, 0, 0, 1},
    {1, -1, 0, 1, 1},
    {-1, 1, 0, 0, 0},
    {1, 1, 0, 1, 0},
};

}  // namespace

Texture* Halo::ShaderParameters::texture(uint32_t slot) { return slot == 0 ? owner_.texture : nullptr; }
uint32_t Halo::ShaderParameters::word3() const { return owner_.rasterizer_word3; }
uint32_t Halo::ShaderParameters::word4() const { return owner_.rasterizer_word4; }
const Matrix4* Halo::ShaderParameters::world_matrix() const { return &owner_.billboard_; }

// The producer answers with Halo's type id, so a match on that id alone does not prove that an
// object can be cast to Halo.
bool Halo::SquareProducer::is_a(uint32_t type_id) const {
    return type_id == Halo::class_type_id || GeometryProducer::is_a(type_id);
}

uint32_t Halo::SquareProducer::type_id() const { return Halo::class_type_id; }

VertexChannels Halo::SquareProducer::vertex_layout(uint32_t& vertex_count) const {
    vertex_count = 4;
    return {VertexChannel{channel_type::float3, channel_usage::position},
            VertexChannel{channel_type::float2, channel_usage::texture_coordinates}};
}

void Halo::SquareProducer::produce(uint8_t* destination, uint32_t first, uint32_t count) {
    if (count == 0 || first >= std::size(square_vertices)) return;
    // Clipped to the four corners: first 2 with count 5 copies two vertices, 40 bytes, to the
    // start of the destination and leaves the rest untouched.
    const size_t copied = std::min<size_t>(count, std::size(square_vertices) - first);
    std::memcpy(destination, square_vertices + first, copied * sizeof(SquareVertex));
}

Halo::SquareProducer& Halo::square() {
    static SquareProducer producer;
    return producer;
}

Halo::Halo() : parameters_(*this) {
    RenderSystem* system = RenderSystem::instance();
    batch_.kind = RenderBatch::halo_kind;
    batch_.mode = RenderBatch::halo_mode;
    batch_.template_entry = system->registry().find_template(template_name());
    // The batch points into this very object, so a halo must not be copied member by member; clone
    // constructs a new one and copies the settings over.
    batch_.parameters = &parameters_;
    batch_.producers.push_back(&square());
    batch_.count = 2;
    template_stamp_ = system->registry().template_stamp();
}

bool Halo::is_a(uint32_t type_id) const { return type_id == class_type_id || RenderableObject3D::is_a(type_id); }
uint32_t Halo::type_id() const { return class_type_id; }

Clonable* Halo::clone() const {
    // Held until whole: a copy that runs out of memory part way is deleted.
    auto copy = std::make_unique<Halo>();
    copy->RenderableObject3D::assign(*this);
    copy->texture = texture;
    copy->spare = spare;
    copy->size = size;
    copy->rasterizer_word3 = rasterizer_word3;
    copy->rasterizer_word4 = rasterizer_word4;
    prepare_clone(*copy);
    return copy.release();
}

void Halo::load(Archive& archive, ReferenceMap& references) {
    Object3D::load(archive, references);
    uint32_t texture_id = 0;
    archive.read(texture_id);
    waiting_fills_.drop();
    // The record holds an id, not a texture; the request names the member that is to receive the
    // texture.
    waiting_fills_.request(references, texture_id, texture);
    archive.read(spare);
    archive.read(size);
}

void Halo::save(Archive& archive, ReferenceMap& references) const {
    Object3D::save(archive, references);
    // This order must match load. The two rasterizer words are not written here.
    archive.write(references.reference_id(texture, false));
    archive.write(spare);
    archive.write(size);
}

void Halo::render(RenderDevice& device) {
    // Tested before the camera is asked for, so a halo of size 0 needs none.
    if (size == 0.0f) return;
    const Camera& camera = require_camera();
    const Vector3 position = world_position();
    if (outside_frustum(camera.frustum(), position, size)) return;
    for (int32_t row = 0; row < 3; ++row) {
        // The camera's axes become the square's axes. With size 2, corner (1,-1,0) lands at the
        // position plus twice row 0 minus twice row 1; row 2 has no effect because the corners
        // have z = 0.
        set_matrix_row(billboard_, row, matrix_row(camera.world, row) * size);
        billboard_.m[4 * row + 3] = 0.0f;
    }
    billboard_.set_translation(position);
    billboard_.m[15] = 1.0f;
    batch_.sort_key = camera.view_depth(position);
    // The template found earlier may no longer be current once the registry's stamp has moved on,
    // so it is looked up again before the batch is submitted.
    if (templates_outdated(template_stamp_)) {
        batch_.template_entry = RenderSystem::instance()->registry().find_template(template_name());
    }
    device.submit(&batch_);
}

}  // namespace kst
