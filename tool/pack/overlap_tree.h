#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "tool/pack/placement.h"

namespace sheetcook {

struct TextureInfo;

// Spatial index of an atlas's placements: a fixed partition of the atlas rectangle into halves, alternating
// between the axes, built once and never rebalanced. Leaves list every placement whose box overlaps them, so
// a candidate box is compared only with the placements near it.
class OverlapTree {
public:
    // What a leaf keeps of a placement: its box for the overlap test and its texture for removal.
    struct Item {
        Box box;
        const TextureInfo* info = nullptr;
    };

    struct Node {
        Box rect;
        std::unique_ptr<Node> first_child;  // both children present, or neither (a leaf)
        std::unique_ptr<Node> second_child;
        std::vector<Item> items;  // only leaves hold items

        bool is_leaf() const { return first_child == nullptr; }
    };

    static constexpr int32_t tree_depth = 5;

    // Builds the partition of (0, 0, width, height), splitting along x first.
    OverlapTree(int32_t width, int32_t height);

    // Lists the placement in every leaf its box overlaps.
    void add(const Placement& placement);
    // True when a listed placement overlaps the box.
    bool find_overlap(const Box& box) const { return first_overlap(box) != nullptr; }
    // The first listed item whose box overlaps the box, searching the first half before the second; null when
    // the box is free.
    const Item* first_overlap(const Box& box) const;
    // Appends every listed item whose box overlaps the box; a placement that spans several leaves may come
    // more than once.
    void collect(const Box& box, std::vector<Item>& out) const;
    // Takes the placement out of every leaf its box overlaps: the first item of each with the placement's
    // texture and box.
    void remove(const Placement& placement);
    // Empties every leaf; the partition stays.
    void clear();

    const Node& root() const { return root_; }

    // Splits a node along one axis and its children along the other, down to the maximum depth; an extent of
    // 1 along the split axis is not split.
    static void build(Node& node, int32_t max_depth, bool split_x, int32_t depth);

private:
    static void add(Node& node, const Placement& placement);
    static const Item* first_overlap(const Node& node, const Box& box);
    static void collect(const Node& node, const Box& box, std::vector<Item>& out);
    static void remove(Node& node, const Placement& placement);
    static void clear(Node& node);

    Node root_;
};

}  // namespace sheetcook
