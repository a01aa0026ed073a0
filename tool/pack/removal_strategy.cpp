/*
 * Decides which texture leaves a candidate list that does not fit into one atlas. Each strategy
 * scans the list and returns a position, with the list's size standing for no candidate;
 * CompoundStrategy passes over that answer and asks its next member. Nothing about the list is
 * remembered between calls, so each pick starts afresh from the candidates that are left.
 */
#include "tool/pack/removal_strategy.h"

#include <algorithm>
#include <limits>
#include <map>
#include <stdexcept>

#include "tool/index/texture_info.h"
#include "tool/pack/footprint.h"
#include "tool/text/text_util.h"

namespace sheetcook {

// Virtual in the base, because CompoundStrategy destroys its members through RemovalStrategy
// pointers.
RemovalStrategy::~RemovalStrategy() = default;

size_t RemoveFurthest::pick_texture_to_remove(const std::vector<TextureRef>& candidates) const {
    if (candidates.empty()) {
        return candidates.size();
    }
    // The corner combines the maximum of each axis and need not be the position of any texture.
    // For (0, 0, 0), (4, 2, 0) and (1, 3, 0) it is (4, 3, 0); the distances are 5, 1 and 3, so the
    // first texture is picked.
    kst::Vector3 corner = candidates.front().info->position;
    for (const TextureRef& candidate : candidates) {
        const kst::Vector3& position = candidate.info->position;
        corner = kst::Vector3(std::max(corner.x, position.x), std::max(corner.y, position.y),
                              std::max(corner.z, position.z));
    }
    size_t best = candidates.size();
    float best_distance = 0.0f;
    for (size_t i = 0; i < candidates.size(); ++i) {
        const float distance = (candidates[i].info->position - corner).length();
        // "Not nearer" rather than "at least as far": a position that is not a number then still leaves a
        // candidate, so a non-empty list always names one.
        if (!(distance < best_distance)) {
            best_distance = distance;
            best = i;
        }
    }
    return best;
}

std::string RemoveFurthest::name() const { return "RemoveFurthest"; }

size_t RemoveBiggest::pick_texture_to_remove(const std::vector<TextureRef>& candidates) const {
    size_t best = candidates.size();
    int64_t best_area = 0;
    for (size_t i = 0; i < candidates.size(); ++i) {
        const int64_t area = footprint_area(candidates[i]);
        if (area > best_area) {
            best_area = area;
            best = i;
        }
    }
    return best;
}

std::string RemoveBiggest::name() const { return "RemoveBiggest"; }

size_t RemoveSmallest::pick_texture_to_remove(const std::vector<TextureRef>& candidates) const {
    size_t best = candidates.size();
    // The highest possible start value lets a texture of area 0 win here, while RemoveBiggest
    // passes over it.
    int64_t best_area = std::numeric_limits<int64_t>::max();
    for (size_t i = 0; i < candidates.size(); ++i) {
        const int64_t area = footprint_area(candidates[i]);
        if (area < best_area) {
            best_area = area;
            best = i;
        }
    }
    return best;
}

std::string RemoveSmallest::name() const { return "RemoveSmallest"; }

size_t remove_biggest_itv(const std::vector<TextureRef>& candidates, const std::vector<size_t>& positions) {
    size_t best = candidates.size();
    int64_t best_area = 0;
    // The positions refer to the full list, and so does the result: areas 10, 50 and 30 with
    // positions 0 and 2 give 2.
    for (const size_t position : positions) {
        const int64_t area = footprint_area(candidates[position]);
        if (area > best_area) {
            best_area = area;
            best = position;
        }
    }
    if (best == candidates.size()) {
        throw std::runtime_error("RemoveBiggestItv: Failed finding biggest texture");
    }
    return best;
}

size_t RemoveTiling::pick_texture_to_remove(const std::vector<TextureRef>& candidates) const {
    std::vector<size_t> tiled;
    for (size_t i = 0; i < candidates.size(); ++i) {
        if (candidates[i].info->tiled_u || candidates[i].info->tiled_v) {
            tiled.push_back(i);
        }
    }
    // Returning the size lets a compound go on to its next member; remove_biggest_itv would throw
    // on an empty list and end the whole pick.
    if (tiled.empty()) {
        return candidates.size();
    }
    return remove_biggest_itv(candidates, tiled);
}

std::string RemoveTiling::name() const { return "RemoveTiling"; }

size_t RemoveFromSmallestGroup::pick_texture_to_remove(const std::vector<TextureRef>& candidates) const {
    std::map<int32_t, size_t> members;  // group number -> candidates in it, in ascending group number
    for (const TextureRef& candidate : candidates) {
        for (const int32_t group : candidate.info->groups) {
            // A texture in several groups counts in each of them.
            ++members[group];
        }
    }
    if (members.empty()) {
        return RemoveBiggest().pick_texture_to_remove(candidates);
    }
    auto smallest = members.begin();
    for (auto it = members.begin(); it != members.end(); ++it) {
        // The strict comparison keeps the first of equals, which is the lowest number as the map
        // is sorted: with three candidates in group 1 and one each in groups 2 and 5, group 2 is
        // chosen.
        if (it->second < smallest->second) {
            smallest = it;
        }
    }
    // A group is in the map only if a candidate named it, so this list cannot come out empty.
    std::vector<size_t> in_group;
    for (size_t i = 0; i < candidates.size(); ++i) {
        if (candidates[i].info->groups.count(smallest->first) != 0) {
            in_group.push_back(i);
        }
    }
    return remove_biggest_itv(candidates, in_group);
}

std::string RemoveFromSmallestGroup::name() const { return "RemoveFromSmallestGroup"; }

void CompoundStrategy::add(std::unique_ptr<RemovalStrategy> strategy) { strategies_.push_back(std::move(strategy)); }

size_t CompoundStrategy::pick_texture_to_remove(const std::vector<TextureRef>& candidates) const {
    for (const auto& strategy : strategies_) {
        const size_t picked = strategy->pick_texture_to_remove(candidates);
        if (picked != candidates.size()) {
            return picked;
        }
    }
    // Also reached with no members or an empty candidate list, so a caller can use any returned
    // position as an index.
    throw std::runtime_error("CompoundStrategy::pick_texture_to_remove; all strategies failed finding candidate");
}

std::string CompoundStrategy::name() const {
    std::string text = "CompoundStrategy:\n";
    for (size_t i = 0; i < strategies_.size(); ++i) {
        text += "\t#" + int_to_text(static_cast<int32_t>(i)) + " - " + strategies_[i]->name() + "\n";
    }
    return text;
}

std::unique_ptr<RemovalStrategy> make_removal_strategy(RemovalStrategyKind kind) {
    switch (kind) {
        case RemovalStrategyKind::FURTHEST: return std::make_unique<RemoveFurthest>();
        case RemovalStrategyKind::BIGGEST: return std::make_unique<RemoveBiggest>();
        case RemovalStrategyKind::SMALLEST: return std::make_unique<RemoveSmallest>();
        case RemovalStrategyKind::TILING: return std::make_unique<RemoveTiling>();
        case RemovalStrategyKind::SMALLEST_FROM_SMALLEST_GROUP: return std::make_unique<RemoveFromSmallestGroup>();
    }
    // The switch has no default, so a value outside the listed kinds arrives here.
    throw std::runtime_error("Unrecognized removal strategy");
}

}  // namespace sheetcook
