/*
 * Builds the vertices of a skinned model's edge quads once and expands them for the device on
 * request. build walks the edge records, gathers each edge's two triangles and quad corners, and
 * starts a new bone group when the palette would outgrow its limit, filling vertex records,
 * palettes, group ends and the lookup table together. produce walks the same groups in the same
 * order, so a vertex's number in the lookup table is its position in the output.
 * bind_bone_matrices turns the palettes into matrix pointers. Before build and after
 * release_source the mesh has no vertices.
 */
#include "render/skinned_edge_quads.h"

#include <bit>
#include <cstring>
#include <set>
#include <tuple>

#include "render/api/render_device.h"
#include "render/bones.h"
#include "render/edges.h"
#include "render/produced_mesh.h"
#include "render/render_system.h"
#include "render/triangle_normals.h"

namespace kst {

// Sums {3: 0.5, 5: 1.5, 9: 1.0} give bones 5 and 9 with weights 0.6 and 0.4: bone 5 displaces bone
// 3, then bone 9 becomes the second. Sums {2: 1.0, 7: 2.0} give bone 7 twice at 0.5 each.
FaceInfluence dominant_bones(const std::map<uint8_t, float>& sums) {
    struct Pick {
        uint8_t bone = FaceInfluence::no_bone;
        float weight = 0.0f;
    };
    Pick best;
    Pick second;
    for (const auto& [bone, weight] : sums) {
        if (weight > best.weight) {
            best = {bone, weight};
        } else if (weight > second.weight) {
            second = {bone, weight};
        }
    }
    // Past this line the best weight is above zero, so the division by the total below cannot be
    // by zero.
    if (best.bone == FaceInfluence::no_bone) return {};
    if (second.bone == FaceInfluence::no_bone) second = best;
    const float total = best.weight + second.weight;
    return {best.bone, second.bone, best.weight / total, second.weight / total};
}

bool SkinnedEdgeVertexLess::operator()(const SkinnedEdgeVertex& a, const SkinnedEdgeVertex& b) const {
    const auto key = [](const SkinnedEdgeVertex& v) {
        // Because the float bits are compared, 0.0 and -0.0 make two different records; build then
        // writes two vertices instead of sharing one.
        return std::make_tuple(v.source_vertex, v.triangle, v.bones[0], v.bones[1],
                               std::bit_cast<uint32_t>(v.weights[0]), std::bit_cast<uint32_t>(v.weights[1]),
                               v.face_bones[0], v.face_bones[1], std::bit_cast<uint32_t>(v.face_weights[0]),
                               std::bit_cast<uint32_t>(v.face_weights[1]));
    };
    return key(a) < key(b);
}

namespace {

// The weight channel must hold two floats at least.
bool holds_two_weights(uint32_t type) { return channel_float_count(type) >= 2; }
// The bone channel must hold two 16-bit values at least.
bool holds_two_bone_indices(uint32_t type) { return valid_channel_type(type) && channel_type_size(type) >= 4; }

// The step of two bytes picks the low byte of each 16-bit index in little-endian order.
uint8_t source_bone_index(const VertexChannelView& bones, uint32_t vertex, uint32_t influence) {
    return bones.element(vertex)[2 * influence];
}

float source_weight(const VertexChannelView& weights, uint32_t vertex, uint32_t influence) {
    float weight = 0.0f;
    std::memcpy(&weight, weights.element(vertex) + sizeof(float) * influence, sizeof weight);
    return weight;
}

// The field order is the byte order of vertex_layout: offsets 0, 12, 24, 32, 40 and 48. Each bone
// pair fills four bytes, and the unused word after it pads it to its channel's eight.
struct SkinnedVertexBytes {
    Vector3 position;
    Vector3 normal;
    uint16_t bones[2];
    uint32_t unused0;
    float weights[2];
    uint16_t face_bones[2];
    uint32_t unused1;
    float face_weights[2];
};
static_assert(sizeof(SkinnedVertexBytes) == SkinnedEdgeGP::skinned_vertex_size);

}  // namespace

VertexChannels SkinnedEdgeGP::vertex_layout(uint32_t& vertex_count) const {
    vertex_count = 0;
    // Counted from the records themselves, so the layout reports 0 vertices once they are
    // released.
    for (const auto& group : group_vertices_) vertex_count += uint32_t(group.size());
    // The weights are declared as the two floats that produce writes, whatever the source's channel holds.
    return {
        {channel_type::float3, channel_usage::position},      {channel_type::bytes12, channel_usage::normal},
        {channel_type::bytes8, channel_usage::bone_indices},  {channel_type::float2, channel_usage::blend_weights},
        {channel_type::bytes8, channel_usage::bone_indices2}, {channel_type::float2, channel_usage::blend_weights2}};
}

void SkinnedEdgeGP::produce(uint8_t* destination, uint32_t first, uint32_t count) {
    // Clearing first means that vertices past the last record, or the whole range when the source
    // is absent, read as zeros.
    std::memset(destination, 0, size_t(count) * skinned_vertex_size);
    if (!source.present()) return;
    const std::vector<Vector3>& normals = source.normals->normals();
    ProducedMesh& mesh = *RenderSystem::instance()->require_device().produced_mesh(source.geometry, nullptr);
    const VertexChannelView positions = mesh.vertex_channels().positions();
    uint32_t output = 0;
    for (const auto& group : group_vertices_) {
        for (const SkinnedEdgeVertex& record : group) {
            const uint32_t at = output++;
            // The first test keeps the unsigned subtraction from wrapping. With first 100 and
            // count 50, numbers 100 to 149 pass and land in slots 0 to 49.
            if (at < first || at - first >= count) continue;
            SkinnedVertexBytes vertex{};
            if (record.source_vertex < positions.count) vertex.position = positions.get<Vector3>(record.source_vertex);
            vertex.normal = unit_face_normal(normals, record.triangle);
            for (int i = 0; i < 2; ++i) {
                vertex.bones[i] = record.bones[i];
                vertex.weights[i] = record.weights[i];
                vertex.face_bones[i] = record.face_bones[i];
                vertex.face_weights[i] = record.face_weights[i];
            }
            std::memcpy(destination + size_t(at - first) * skinned_vertex_size, &vertex, sizeof vertex);
        }
    }
}

void SkinnedEdgeGP::release_source() {
    group_vertices_ = {};
    group_index_ends_ = {};
    if (TriangleNormals* normals = source.normals.get()) normals->release_normals();
}

// Walks the batches with a running end: for batch sizes {10, 5}, triangle 12 is past the first end
// of 10 and below the second of 15, so palette 1 translates its index.
uint8_t SkinnedEdgeGP::global_bone(uint32_t triangle, uint8_t local_index) const {
    uint32_t end = 0;
    for (size_t batch = 0; batch < batch_triangles_.size(); ++batch) {
        end += batch_triangles_[batch];
        if (triangle >= end) continue;
        if (batch >= batch_palettes_.size()) return FaceInfluence::no_bone;
        const std::vector<uint32_t>& palette = batch_palettes_[batch];
        if (local_index >= palette.size()) return FaceInfluence::no_bone;
        return uint8_t(palette[local_index] & 0xFF);
    }
    return FaceInfluence::no_bone;
}

bool SkinnedEdgeGP::build(const Bones& bones, std::vector<uint32_t> batch_triangles, Edges& edges) {
    batch_palettes_ = bones.palettes;
    batch_triangles_ = std::move(batch_triangles);
    // Everything an earlier build left is emptied before the first early return, so a failed build
    // leaves no groups that belong to another mesh.
    source.tables->lookup.clear();
    source.tables->group_edge_ends.clear();
    group_vertices_.clear();
    group_palettes_.clear();
    group_index_ends_.clear();

    if (!source.present()) return false;
    uint32_t source_vertices = 0;
    const VertexChannels layout = source.geometry->vertex_layout(source_vertices);
    if (!holds_two_bone_indices(find_channel(layout, channel_usage::bone_indices).type) ||
        !holds_two_weights(find_channel(layout, channel_usage::blend_weights).type)) {
        return false;
    }

    const SourceMesh mesh = produced_source_mesh(source.geometry, source.indices);
    const VertexChannelView bone_indices = mesh.channels->find(channel_usage::bone_indices);
    const VertexChannelView weights = mesh.channels->find(channel_usage::blend_weights);
    // The bone and weight readers do not check their vertex number, so each corner has to lie
    // within both channels before influence_of reads it.
    const auto usable = [&](uint32_t t) {
        if (!mesh.has_triangle(t)) return false;
        for (uint32_t c = 0; c < 3; ++c) {
            const uint16_t v = mesh.corner(t, c);
            if (v >= bone_indices.count || v >= weights.count) return false;
        }
        return true;
    };

    struct Entry {
        uint32_t triangle;
        uint32_t vertex;
        FaceInfluence influence;
    };
    // One flag per source triangle, shared by all groups: a triangle itself is written once, in
    // the group of the first usable edge that touches it.
    std::vector<bool> listed(mesh.triangles, false);
    group_vertices_.emplace_back();
    std::map<uint8_t, uint8_t> bone_map;
    std::map<SkinnedEdgeVertex, uint32_t, SkinnedEdgeVertexLess> record_map;
    uint32_t group = 0;
    // Runs on across groups and is not reset, because the lookup table holds vertex numbers of the
    // whole mesh.
    uint32_t next_vertex = 0;
    uint32_t triangles_written = 0;
    // Counts edge records, skipped ones included, so that a group's end is a position in
    // edges.edges.
    uint32_t records_done = 0;
    // Ends are running totals, not sizes: each group starts where the one before ended. The
    // palette inverts bone_map, whose local numbers run from 0 without gaps.
    const auto close_group = [&] {
        source.tables->group_edge_ends.push_back(records_done);
        group_index_ends_.push_back(3 * triangles_written);
        std::vector<uint8_t> palette(bone_map.size());
        for (const auto& [global, local] : bone_map) palette[local] = global;
        group_palettes_.push_back(std::move(palette));
    };
    // no_bone is not in the map and becomes local index 0, which keeps every index written within
    // the range of a non-empty palette.
    const auto local_of = [&](uint8_t global) -> uint8_t {
        const auto found = bone_map.find(global);
        return found == bone_map.end() ? 0 : found->second;
    };

    for (const Edges::Edge& edge : edges.edges) {
        if (!usable(edge.triangle0) || !usable(edge.triangle1)) {
            ++records_done;
            continue;
        }
        const auto [a1, b1] = matching_corners(mesh, edge.triangle1, edge.vertex0, edge.vertex1);

        std::set<uint8_t> edge_bones;
        // Adds the weights of a triangle's three corners per bone, and also notes each bone in
        // edge_bones, even one of weight 0, since the vertices still refer to it. Both triangles
        // must be through here before the new bones are counted. Three corners with bone 4 at 0.75
        // and bone 6 at 0.25 sum to 2.25 and 0.75, which dominant_bones scales back to 0.75 and
        // 0.25.
        const auto influence_of = [&](uint32_t t) {
            std::map<uint8_t, float> sums;
            for (uint32_t c = 0; c < 3; ++c) {
                const uint16_t v = mesh.corner(t, c);
                for (uint32_t i = 0; i < 2; ++i) {
                    const uint8_t bone = global_bone(t, source_bone_index(bone_indices, v, i));
                    if (bone == FaceInfluence::no_bone) continue;
                    edge_bones.insert(bone);
                    sums[bone] += source_weight(weights, v, i);
                }
            }
            return dominant_bones(sums);
        };
        const FaceInfluence influence0 = influence_of(edge.triangle0);
        const FaceInfluence influence1 = influence_of(edge.triangle1);

        std::vector<Entry> entries;
        // Counts triangles for the index ends: an edge whose two different triangles are both new
        // adds 4, or 12 indices; one whose triangles are already listed adds only the quad's 2, or
        // 6 indices.
        uint32_t triangles = 0;
        for (const auto& [t, influence] : {std::pair{edge.triangle0, influence0}, {edge.triangle1, influence1}}) {
            if (listed[t]) continue;
            listed[t] = true;
            for (uint32_t c = 0; c < 3; ++c) entries.push_back({t, mesh.corner(t, c), influence});
            ++triangles;
        }
        // The quad's corners carry the triangle they belong to, so the two sides of the edge get
        // different normals and face bones even where they share a source vertex.
        entries.push_back({edge.triangle0, edge.vertex0, influence0});
        entries.push_back({edge.triangle0, edge.vertex1, influence0});
        entries.push_back({edge.triangle1, a1, influence1});
        entries.push_back({edge.triangle1, b1, influence1});
        triangles += 2;

        uint32_t new_bones = 0;
        for (const uint8_t bone : edge_bones) new_bones += bone_map.count(bone) == 0 ? 1 : 0;
        // With 27 bones in the group, an edge bringing 2 new ones fits and one bringing 3 starts a
        // new group. An edge has at most 12 bones (two triangles, three corners, two influences),
        // so it always fits an empty group.
        if (bone_map.size() + new_bones > max_group_bones) {
            close_group();
            // Records hold local bone numbers, which mean other bones in the next group; a record
            // kept here could be matched to a vertex of the wrong palette.
            record_map.clear();
            bone_map.clear();
            ++group;
            group_vertices_.emplace_back();
        }
        // The size is taken before the insertion, so a new bone gets the next free local number,
        // and one already present keeps its own.
        for (const uint8_t bone : edge_bones) bone_map.try_emplace(bone, uint8_t(bone_map.size()));

        auto& table = source.tables->lookup[group];
        for (const Entry& entry : entries) {
            // A quad corner that triangle1 does not have stays out of the table; its index is missing.
            if (entry.vertex >= bone_indices.count || entry.vertex >= weights.count) continue;
            SkinnedEdgeVertex record;
            record.source_vertex = entry.vertex;
            record.triangle = entry.triangle;
            for (uint32_t i = 0; i < 2; ++i) {
                record.bones[i] =
                    local_of(global_bone(entry.triangle, source_bone_index(bone_indices, entry.vertex, i)));
                record.weights[i] = source_weight(weights, entry.vertex, i);
            }
            record.face_bones[0] = local_of(entry.influence.bone0);
            record.face_bones[1] = local_of(entry.influence.bone1);
            record.face_weights[0] = entry.influence.weight0;
            record.face_weights[1] = entry.influence.weight1;
            // Equal records share one vertex. The number advances only together with the push
            // below, which keeps numbers and output positions in step.
            const auto [found, added] = record_map.try_emplace(record, next_vertex);
            table[entry.triangle][entry.vertex] = found->second;
            if (added) {
                group_vertices_.back().push_back(record);
                ++next_vertex;
            }
        }
        triangles_written += triangles;
        ++records_done;
    }
    // Closes the group still open; without any edge records this leaves one empty group.
    close_group();
    return true;
}

// The entries point into the bones' own matrix array, so they follow its updates but are valid
// only while that array stays in place. A bone beyond the array gets a null entry.
void SkinnedEdgeGP::bind_bone_matrices(std::vector<std::vector<const Matrix4*>>& out, const Bones& bones) const {
    const std::vector<Matrix4>& matrices = bones.matrices();
    out.assign(group_palettes_.size(), {});
    for (size_t g = 0; g < group_palettes_.size(); ++g) {
        for (const uint8_t bone : group_palettes_[g]) {
            out[g].push_back(bone < matrices.size() ? &matrices[bone] : nullptr);
        }
    }
}

}  // namespace kst
