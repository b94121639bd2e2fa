#pragma once

// The two tree walks of the element query, written over any accessibility tree so that they are tested with a
// tree in memory. A Tree provides, for its Node type:
//   std::optional<ElementBox> box(const Node&)   the element's rectangle in global points; none when unreadable
//                                                or not on screen
//   std::string label(const Node&)              the element's label ("" when its role cannot be read)
//   std::vector<Node> children(const Node&)     empty when unreadable
//   bool is_window(const Node&)                 the element is a top-level window
//   std::optional<Node> parent(const Node&)     none at the top (the application) or when unreadable
//   bool stopped() const                        a call timed out: the walk ends at once

#include "native/ax_roles.h"
#include "native/vnl.h"

#include <cstdint>
#include <optional>

namespace varnel::native {

struct ElementBox {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

// Where the walk writes: rectangles and label slots of the caller, `count` of `capacity` used.
struct ElementSink {
  ShimRect* rects = nullptr;
  char* labels = nullptr;  // capacity slots of VNL_LABEL_SLOT_BYTES bytes
  std::int32_t capacity = 0;
  std::int32_t count = 0;
};

inline constexpr int kMaxClimbs = 6;
inline constexpr int kMaxWalkDepth = 4;
inline constexpr double kMinElementArea = 16.0;  // square points

// Climbs from the element at the point to its window: at most kMaxClimbs parents, stopping at an element that
// is a window or whose parent cannot be had.
template <class Tree, class Node>
Node climb_to_window(Tree& tree, Node node) {
  for (int i = 0; i < kMaxClimbs && !tree.stopped(); ++i) {
    if (tree.is_window(node)) break;
    auto parent = tree.parent(node);
    if (!parent) break;
    node = std::move(*parent);
  }
  return node;
}

// Records `node` and its descendants in pre-order down to kMaxWalkDepth. An element is recorded when its box is
// known, positive and at least kMinElementArea in area; its children are visited either way.
template <class Tree, class Node>
void walk_elements(Tree& tree, const Node& node, int depth, ElementSink& sink) {
  if (depth > kMaxWalkDepth || sink.count >= sink.capacity || tree.stopped()) return;
  if (const auto box = tree.box(node);
      box && box->width > 0 && box->height > 0 && box->width * box->height >= kMinElementArea) {
    sink.rects[sink.count] = ShimRect{box->x, box->y, box->width, box->height};
    write_label(sink.labels + static_cast<std::ptrdiff_t>(sink.count) * VNL_LABEL_SLOT_BYTES, VNL_LABEL_SLOT_BYTES,
                tree.label(node));
    ++sink.count;
  }
  if (depth == kMaxWalkDepth || tree.stopped()) return;
  for (const auto& child : tree.children(node)) {
    if (sink.count >= sink.capacity || tree.stopped()) break;
    walk_elements(tree, child, depth + 1, sink);
  }
}

}  // namespace varnel::native
