/*
 * Groups a model's records by what they can be drawn with and rebuilds the index list so that each
 * group lies in one piece. For every former record it also notes which index range needs which
 * texture coordinate remaps, and leaves those ranges with the first record's producer. The key
 * order decides which records join, and the order of the merged records. New records, indices and
 * palettes are built aside and put in place at the end. When merging is ruled out, only the ranges
 * are written.
 */
#include <functional>
#include <map>
#include <optional>

#include "render/bones.h"
#include "render/geometry.h"
#include "render/model.h"
#include "render/normal_producers.h"
#include "render/producers.h"
#include "render/texture.h"

namespace kst {

namespace {

// The texture slots that atlases remap, with the coordinate usage each draws with.
struct RemappedSlot {
    uint32_t slot;
    uint32_t target_usage;
};
constexpr RemappedSlot remapped_slots[] = {
    {Material::diffuse_slot, 7},
    {Material::bump_normal_slot, 8},
    {Material::self_illumination_slot, 9},
    {Material::opacity_slot, 11},
};
constexpr uint32_t fallback_usage = channel_usage::texture_coordinates;

// The built-in < gives no guaranteed order for pointers to unrelated objects; std::less does, and
// the map needs one.
bool before(const void* a, const void* b) { return std::less<const void*>()(a, b); }

// Records with equivalent keys can be drawn as one.
struct MergeKey {
    // Dereferenced by the order below, so a key that gets compared needs a non-null material.
    Material* material;
    // Set for every record when the model has bones and for none otherwise.
    std::optional<std::vector<uint32_t>> palette;
};

// A strict weak order: palettes (as signed numbers), then materials that copy themselves in deep copies by
// identity (after all others), then the slots (empty, plain textures by identity, atlas parts by atlas), then
// the resolved templates.
struct MergeKeyOrder {
    // Per slot: 0 empty, 1 a plain texture, 2 a part of an atlas; then what identifies it.
    static std::pair<int, const void*> slot_rank(const Texture* texture) {
        if (texture == nullptr) return {0, nullptr};
        // Two parts of one atlas rank as equal, so materials that differ only in the part they
        // show still merge. Their different offsets survive in the remaps kept per former record.
        if (const auto* part = dynamic_cast<const AtlasSubTexture*>(texture)) return {2, part->parent};
        return {1, texture};
    }

    bool operator()(const MergeKey& a, const MergeKey& b) const {
        if (a.palette || b.palette) {
            const std::vector<uint32_t> none;
            const std::vector<uint32_t>& pa = a.palette ? *a.palette : none;
            const std::vector<uint32_t>& pb = b.palette ? *b.palette : none;
            // Entries compare as signed numbers: 0xFFFFFFFF counts as -1 and sorts before 0.
            const auto as_signed = [](uint32_t x, uint32_t y) {
                return static_cast<int32_t>(x) < static_cast<int32_t>(y);
            };
            // Both directions are tried: less gives true, greater gives false, and only equal
            // palettes go on to the materials. A missing palette compares like an empty one.
            if (std::lexicographical_compare(pa.begin(), pa.end(), pb.begin(), pb.end(), as_signed)) return true;
            if (std::lexicographical_compare(pb.begin(), pb.end(), pa.begin(), pa.end(), as_signed)) return false;
        }
        const Material& ma = *a.material;
        const Material& mb = *b.material;
        // With either flag set, the slots are not looked at: such a record merges only with
        // records of the very same material object.
        if (ma.deep_clone != 0 || mb.deep_clone != 0) {
            if ((ma.deep_clone != 0) != (mb.deep_clone != 0)) return mb.deep_clone != 0;
            return before(&ma, &mb);
        }
        for (uint32_t slot = 0; slot < Material::slot_count; ++slot) {
            const auto ra = slot_rank(ma.textures[slot]);
            const auto rb = slot_rank(mb.textures[slot]);
            if (ra.first != rb.first) return ra.first < rb.first;
            if (ra.second != rb.second) return before(ra.second, rb.second);
        }
        return before(ma.resolve_render_template(), mb.resolve_render_template());
    }
};

std::vector<UVRemap> remaps_of(const Material* material, const Geometry* source, script::idstring model_name) {
    std::vector<UVRemap> remaps;
    if (material == nullptr) return remaps;
    for (const RemappedSlot& entry : remapped_slots) {
        const Texture* texture = material->textures[entry.slot];
        if (texture == nullptr) continue;
        UVRemap remap;
        remap.target_usage = entry.target_usage;
        // Reads the slot's own coordinates if the geometry has them, otherwise the fallback. For
        // the diffuse slot that is usage 7 when present, else texture_coordinates; the result goes
        // to 7 either way.
        remap.source_usage = source != nullptr && has_usage(source->channels(), entry.target_usage) ? entry.target_usage
                                                                                                    : fallback_usage;
        if (const auto* part = dynamic_cast<const AtlasSubTexture*>(texture)) {
            remap.u_offset = part->uv_offset.x;
            remap.v_offset = part->uv_offset.y;
            remap.u_scale = part->uv_scale.x;
            remap.v_scale = part->uv_scale.y;
            remap.tiled_u = part->tiled_u != 0;
            remap.tiled_v = part->tiled_v != 0;
            remap.rotation = part->rotation;
        } else {
            // A plain texture may repeat, so marking both directions as tiled keeps the
            // coordinates from being wrapped and clamped into one unit.
            remap.tiled_u = true;
            remap.tiled_v = true;
        }
        remap.texture_name = texture->name();
        remap.model_name = model_name;
        remaps.push_back(std::move(remap));
    }
    return remaps;
}

}  // namespace

// Ranges are appended to the producer's list, which is not cleared here, so it should be empty on
// entry. Nothing happens unless the first record's first producer can remap coordinates.
void Model::prepare_uv_ranges(bool keep_records) {
    if (batches_.empty() || batches_.front()->producers.empty()) return;
    auto* producer = dynamic_cast<UVScaleOffsetBase*>(batches_.front()->producers.front().get());
    if (producer == nullptr) return;
    const Geometry* source = producer->geometry();
    std::vector<UVRemapGroup>& groups = producer->uv_remap_groups;

    Topology* topology =
        batches_.front()->index_producer != nullptr ? batches_.front()->index_producer->topology() : nullptr;
    // Records whose material the host deleted have nothing to be merged by: they keep their ranges.
    if (keep_records || batches_.size() < 2 || topology == nullptr || !materials_present()) {
        uint32_t next = 0;
        for (size_t i = 0; i < batches_.size(); ++i) {
            // Ranges are laid end to end in record order, with an inclusive last index. Counts of
            // 2 and 3 triangles give 0 to 5 and 6 to 14.
            const uint32_t length = 3 * batches_[i]->count;
            groups.push_back({next, next + length - 1, remaps_of(materials_[i], source, name())});
            next += length;
        }
        return;
    }

    // Merged records come out in key order, while the former records under one key keep their
    // original order.
    std::map<MergeKey, std::vector<size_t>, MergeKeyOrder> keyed;
    for (size_t i = 0; i < batches_.size(); ++i) {
        MergeKey key{materials_[i], std::nullopt};
        if (bones != nullptr) key.palette = bones->palettes.at(i);
        keyed[key].push_back(i);
    }

    // A reference into the topology, not a copy, so the topology's list may be replaced only after
    // the loop has copied from it.
    const std::vector<uint16_t>& old_indices = topology->indices();
    // Made aside and taken whole: the former records and blocks may be those a submission under way reads.
    Records merging;
    std::vector<std::vector<uint32_t>> palettes;
    std::vector<uint16_t> indices;
    indices.reserve(old_indices.size());
    for (const auto& [key, records] : keyed) {
        merging.materials.push_back(key.material);
        if (bones != nullptr) palettes.push_back(*key.palette);
        // The copy supplies whatever fields the loop below does not set; for those it does set
        // directly, the last record of the group decides.
        auto record = std::make_unique<ModelBatch>(*batches_[records.front()]);
        record->first = UINT32_MAX;
        record->count = 0;
        record->start_index = static_cast<uint32_t>(indices.size());
        uint32_t end_vertex = 0;
        std::vector<ShaderParameters*> found;
        find_parameters(key.material != nullptr ? key.material->name() : script::idstring(), found);
        // The first block found under the material's name is preferred, and the group's first
        // record supplies one if there is none. Either way the merged record gets its own copy.
        const ShaderParameters& model_block = found.empty() ? *parameters_[records.front()] : *found.front();
        merging.added_blocks.push_back(std::make_unique<ShaderParameters>(model_block));
        for (size_t r : records) {
            const ModelBatch& from = *batches_[r];
            record->count += from.count;
            record->first = std::min(record->first, from.first);
            // The vertex range must span all the joined records, gaps included: vertices 100 to
            // 149 and 300 to 319 give first 100 and vertex_count 220.
            end_vertex = std::max(end_vertex, from.first + from.vertex_count);
            record->producers = from.producers;
            record->template_entry = from.template_entry;
            record->index_producer = from.index_producer;
            record->kind = from.kind;
            record->mode = from.mode;
            const auto range_start = static_cast<uint32_t>(indices.size());
            // Only indices the list holds: a record reaching beyond it takes what there is.
            const size_t begin = std::min<size_t>(from.start_index, old_indices.size());
            const size_t end = std::min<size_t>(begin + 3 * size_t{from.count}, old_indices.size());
            indices.insert(indices.end(), old_indices.begin() + ptrdiff_t(begin), old_indices.begin() + ptrdiff_t(end));
            // One range per former record, not per merged one, because each may show a different
            // part of the atlas.
            groups.push_back(
                {range_start, static_cast<uint32_t>(indices.size()) - 1, remaps_of(materials_[r], source, name())});
        }
        record->vertex_count = end_vertex - record->first;
        merging.batches.push_back(std::move(record));
    }
    // The material indices follow the merged records, so that a saved model finds its materials again.
    merging.material_indices = material_indices_of(merging.materials);
    // The loop above has left the index list, the palettes and the former records as they were;
    // the replacement starts after this call.
    prepare_records(merging, *this, true);
    topology->indices() = std::move(indices);
    if (bones != nullptr) {
        // Palettes were pushed in the same pass as the merged records, so palette i belongs to
        // record i. They must be in place before post_load runs.
        bones->palettes = std::move(palettes);
        bones->post_load();
    }
    take_records(merging);
}

}  // namespace kst
