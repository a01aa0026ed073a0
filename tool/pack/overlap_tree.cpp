/*
 * Finds overlapping boxes by splitting the atlas into a fixed tree of rectangles, halved in turn
 * across x and y. Only leaves hold items, and a box is listed in every leaf it touches, so a query
 * descends just into the children its own box meets and tests the items there. The nodes are built
 * once; adding, removing and clearing change only the leaves' lists.
 */
#include "tool/pack/overlap_tree.h"

#include <algorithm>

namespace sheetcook {

OverlapTree::OverlapTree(int32_t width, int32_t height) {
    root_.rect = Box{0, 0, width, height};
    build(root_, tree_depth, true, 0);
}

void OverlapTree::build(Node& node, int32_t max_depth, bool split_x, int32_t depth) {
    const int32_t extent = split_x ? node.rect.width : node.rect.height;
    // An extent of 1 ends the branch even if the other axis could still be split.
    if (depth >= max_depth || extent == 1) {
        return;
    }
    const int32_t half = extent >> 1;
    node.first_child = std::make_unique<Node>();
    node.second_child = std::make_unique<Node>();
    node.first_child->rect = node.rect;
    node.second_child->rect = node.rect;
    if (split_x) {
        node.first_child->rect.width = half;
        node.second_child->rect.x = node.rect.x + half;
        // The second half takes the odd texel, so the children cover the parent without a gap: 5
        // splits into 2 and 3.
        node.second_child->rect.width = extent - half;
    } else {
        node.first_child->rect.height = half;
        node.second_child->rect.y = node.rect.y + half;
        node.second_child->rect.height = extent - half;
    }
    build(*node.first_child, max_depth, !split_x, depth + 1);
    build(*node.second_child, max_depth, !split_x, depth + 1);
}

void OverlapTree::add(const Placement& placement) { add(root_, placement); }

const OverlapTree::Item* OverlapTree::first_overlap(const Box& box) const { return first_overlap(root_, box); }

// A box that spans several leaves can be appended once for each of them, so the output may hold
// duplicates.
void OverlapTree::collect(const Box& box, std::vector<Item>& out) const {
    if (rects_overlap(root_.rect, box)) {
        collect(root_, box, out);
    }
}

void OverlapTree::remove(const Placement& placement) { remove(root_, placement); }

void OverlapTree::clear() { clear(root_); }

void OverlapTree::add(Node& node, const Placement& placement) {
    const Box box = placement.box();
    // A box wholly outside the root's rectangle ends up in no leaf.
    if (!rects_overlap(box, node.rect)) {
        return;
    }
    if (node.is_leaf()) {
        // The item keeps a copy of the box, so later changes to the placement do not reach the
        // tree.
        node.items.push_back(Item{box, placement.texture.info});
        return;
    }
    add(*node.first_child, placement);
    add(*node.second_child, placement);
}

const OverlapTree::Item* OverlapTree::first_overlap(const Node& node, const Box& box) {
    if (node.is_leaf()) {
        for (const Item& item : node.items) {
            // Sharing a leaf does not yet mean overlapping, hence the test of the boxes
            // themselves.
            if (rects_overlap(item.box, box)) {
                // Points into the leaf's list, so it holds only until that list changes. Which
                // item comes first depends on leaf order, not on insertion order across the atlas.
                return &item;
            }
        }
        return nullptr;
    }
    if (rects_overlap(node.first_child->rect, box)) {
        if (const Item* found = first_overlap(*node.first_child, box)) {
            return found;
        }
    }
    return rects_overlap(node.second_child->rect, box) ? first_overlap(*node.second_child, box) : nullptr;
}

void OverlapTree::collect(const Node& node, const Box& box, std::vector<Item>& out) {
    if (node.is_leaf()) {
        for (const Item& item : node.items) {
            if (rects_overlap(item.box, box)) {
                out.push_back(item);
            }
        }
        return;
    }
    if (rects_overlap(node.first_child->rect, box)) {
        collect(*node.first_child, box, out);
    }
    if (rects_overlap(node.second_child->rect, box)) {
        collect(*node.second_child, box, out);
    }
}

// Reaches the same leaves as add only if the placement still has the box it was added with; one
// entry goes from each leaf, and a leaf without a match is left as it is.
void OverlapTree::remove(Node& node, const Placement& placement) {
    if (!rects_overlap(placement.box(), node.rect)) {
        return;
    }
    if (node.is_leaf()) {
        // The box decides between two placements of the same texture, which would otherwise take each
        // other's entry out and leave one of them unlisted in this leaf.
        const Box box = placement.box();
        const auto found = std::find_if(node.items.begin(), node.items.end(), [&](const Item& item) {
            return item.info == placement.texture.info && item.box.x == box.x && item.box.y == box.y &&
                   item.box.width == box.width && item.box.height == box.height;
        });
        if (found != node.items.end()) {
            node.items.erase(found);
        }
        return;
    }
    remove(*node.first_child, placement);
    remove(*node.second_child, placement);
}

// Empties the leaves but keeps the nodes, so the tree can be filled again without a rebuild.
void OverlapTree::clear(Node& node) {
    if (node.is_leaf()) {
        node.items.clear();
        return;
    }
    clear(*node.first_child);
    clear(*node.second_child);
}

}  // namespace sheetcook
