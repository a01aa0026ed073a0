#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "tool/sets/settings.h"
#include "tool/sets/texture_ref.h"

namespace sheetcook {

// Chooses which candidate a split set moves to a later atlas when the candidates do not fit together.
// Areas are footprint areas without pads.
class RemovalStrategy {
public:
    virtual ~RemovalStrategy();
    // Position of the texture to take out, or candidates.size() when this strategy has no candidate.
    virtual size_t pick_texture_to_remove(const std::vector<TextureRef>& candidates) const = 0;
    virtual std::string name() const = 0;
};

// The texture furthest from the per-axis maximum of the candidates' positions; the last of equals.
class RemoveFurthest : public RemovalStrategy {
public:
    size_t pick_texture_to_remove(const std::vector<TextureRef>& candidates) const override;
    std::string name() const override;
};

// The largest area; the first of equals. No candidate when every area is 0.
class RemoveBiggest : public RemovalStrategy {
public:
    size_t pick_texture_to_remove(const std::vector<TextureRef>& candidates) const override;
    std::string name() const override;
};

// The smallest area; the first of equals.
class RemoveSmallest : public RemovalStrategy {
public:
    size_t pick_texture_to_remove(const std::vector<TextureRef>& candidates) const override;
    std::string name() const override;
};

// The biggest of the textures tiled along u or v (their own flags, before rotation); none when none is tiled.
class RemoveTiling : public RemovalStrategy {
public:
    size_t pick_texture_to_remove(const std::vector<TextureRef>& candidates) const override;
    std::string name() const override;
};

// The biggest texture of the group with the fewest candidates (the lowest group number among equals); the
// biggest of all when no candidate belongs to a group.
class RemoveFromSmallestGroup : public RemovalStrategy {
public:
    size_t pick_texture_to_remove(const std::vector<TextureRef>& candidates) const override;
    std::string name() const override;
};

// Asks its members in order; the first that names a candidate decides.
class CompoundStrategy : public RemovalStrategy {
public:
    void add(std::unique_ptr<RemovalStrategy> strategy);
    const std::vector<std::unique_ptr<RemovalStrategy>>& strategies() const { return strategies_; }

    // Throws std::runtime_error when no member names a candidate.
    size_t pick_texture_to_remove(const std::vector<TextureRef>& candidates) const override;
    // "CompoundStrategy:\n", then "\t#<index> - <member name>\n" per member.
    std::string name() const override;

private:
    std::vector<std::unique_ptr<RemovalStrategy>> strategies_;
};

// The strategy of a setting code; throws std::runtime_error "Unrecognized removal strategy" for any other code.
std::unique_ptr<RemovalStrategy> make_removal_strategy(RemovalStrategyKind kind);

// Among the given positions of the candidate list, the one with the largest area (the first of equals).
// Throws std::runtime_error when none has an area above 0.
size_t remove_biggest_itv(const std::vector<TextureRef>& candidates, const std::vector<size_t>& positions);

}  // namespace sheetcook
