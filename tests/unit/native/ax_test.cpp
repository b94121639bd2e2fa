/*
 * Checks how accessibility elements get their labels and how the element tree is walked down and
 * climbed up. The label tests map toolkit roles to the page's words and cut long labels to their
 * slot. The walk and climb tests run on a tree held in maps, so they need no running desktop. A
 * walk writes boxes and labels through a sink into fixed buffers, which the tests then read back
 * in the order visited.
 */
#include "native/ax_roles.h"
#include "native/ax_walk.h"

#include <atspi/atspi-constants.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace varnel::native {
namespace {

struct LabelRow {
  const char* name;
  AtspiRole role;
  const char* role_name;
  const char* label;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the row's namespace;
// without it a failing row is printed as raw bytes.
void PrintTo(const LabelRow& row, std::ostream* os) { *os << row.name; }

class ElementLabel : public testing::TestWithParam<LabelRow> {};

TEST_P(ElementLabel, SpeaksThePagesVocabulary) {
  EXPECT_EQ(element_label(GetParam().role, GetParam().role_name), GetParam().label);
}

// The row's name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores. "push button" gives "Button", not "PushButton", so that role has a fixed
// label; "color chooser" shows the camel-case form made from the role's name.
INSTANTIATE_TEST_SUITE_P(
    Rows, ElementLabel,
    testing::Values(LabelRow{"label_is_text", ATSPI_ROLE_LABEL, "label", "Text"},
                    LabelRow{"entry_is_edit", ATSPI_ROLE_ENTRY, "entry", "Edit"},
                    LabelRow{"multiline_text_is_edit", ATSPI_ROLE_TEXT, "text", "Edit"},
                    LabelRow{"combo_box", ATSPI_ROLE_COMBO_BOX, "combo box", "ComboBox"},
                    LabelRow{"table_row_is_list_item", ATSPI_ROLE_TABLE_ROW, "table row", "ListItem"},
                    LabelRow{"table_cell_is_list_item", ATSPI_ROLE_TABLE_CELL, "table cell", "ListItem"},
                    LabelRow{"link_is_hyperlink", ATSPI_ROLE_LINK, "link", "Hyperlink"},
                    LabelRow{"panel_is_pane", ATSPI_ROLE_PANEL, "panel", "Pane"},
                    LabelRow{"filler_is_pane", ATSPI_ROLE_FILLER, "filler", "Pane"},
                    LabelRow{"frame_is_window", ATSPI_ROLE_FRAME, "frame", "Window"},
                    LabelRow{"dialog_is_window", ATSPI_ROLE_DIALOG, "dialog", "Window"},
                    LabelRow{"push_button", ATSPI_ROLE_PUSH_BUTTON, "push button", "Button"},
                    LabelRow{"icon_is_image", ATSPI_ROLE_ICON, "icon", "Image"},
                    LabelRow{"web_document", ATSPI_ROLE_DOCUMENT_WEB, "document web", "Document"},
                    LabelRow{"other_role_in_camel_case", ATSPI_ROLE_CALENDAR, "calendar", "Calendar"},
                    LabelRow{"spaced_role_name", ATSPI_ROLE_COLOR_CHOOSER, "color chooser", "ColorChooser"}),
    [](const auto& row) { return std::string(row.param.name); });

// The second write goes to the same slot, so it reads back as "Button" only if the text is ended
// by its own NUL and not followed by the R's left from the first.
TEST(WriteLabel, CutsAtFortySevenBytes) {
  char slot[VNL_LABEL_SLOT_BYTES];
  const std::string long_name(60, 'R');
  write_label(slot, sizeof slot, long_name);
  EXPECT_EQ(std::string(slot), std::string(47, 'R'));
  write_label(slot, sizeof slot, "Button");
  EXPECT_EQ(std::string(slot), "Button");
}

// A tree in memory: node ids with boxes, children, parents and window flags.
struct FakeTree {
  using Node = int;
  std::map<int, ElementBox> boxes;
  std::map<int, std::vector<int>> kids;
  std::map<int, int> parents;
  std::map<int, std::string> labels;
  std::vector<int> windows;
  // No test tree has a node -1, so by default the tree never stops.
  int stop_after_children_of = -1;
  bool m_stopped = false;
  // Logs each node whose children were requested, so a test can see work done and not only
  // elements written.
  std::vector<int> asked_children;

  std::optional<ElementBox> box(const int& n) {
    const auto it = boxes.find(n);
    if (it == boxes.end()) return std::nullopt;
    return it->second;
  }
  std::string label(const int& n) { return labels.count(n) ? labels[n] : "Pane"; }
  // The stop is raised while the children are still returned, so the walk must ask stopped() after
  // this call and not rely on an empty list.
  std::vector<int> children(const int& n) {
    asked_children.push_back(n);
    if (n == stop_after_children_of) m_stopped = true;
    return kids.count(n) ? kids[n] : std::vector<int>{};
  }
  bool is_window(const int& n) { return std::find(windows.begin(), windows.end(), n) != windows.end(); }
  std::optional<int> parent(const int& n) {
    const auto it = parents.find(n);
    if (it == parents.end()) return std::nullopt;
    return it->second;
  }
  bool stopped() const { return m_stopped; }
};

// The sink holds pointers into the two vectors, so they must be declared before it. A copied Walk
// would still write into the original's buffers.
struct Walk {
  std::vector<ShimRect> rects = std::vector<ShimRect>(8);
  std::vector<char> labels = std::vector<char>(8 * VNL_LABEL_SLOT_BYTES);
  ElementSink sink{rects.data(), labels.data(), 8, 0};
  std::string label(int i) const { return labels.data() + i * VNL_LABEL_SLOT_BYTES; }
};

TEST(WalkElements, SmallElementIsSkippedButItsChildrenAreVisited) {
  FakeTree tree;
  tree.boxes = {{0, {0, 0, 100, 100}}, {1, {0, 0, 3, 5}}, {2, {10, 10, 4, 4}}};
  tree.kids = {{0, {1}}, {1, {2}}};
  tree.labels = {{0, "Window"}, {2, "Button"}};
  Walk w;
  walk_elements(tree, 0, 0, w.sink);
  ASSERT_EQ(w.sink.count, 2);  // 3 x 5 = 15 square points is below 16; 4 x 4 is enough
  EXPECT_EQ(w.label(0), "Window");
  EXPECT_EQ(w.label(1), "Button");
  EXPECT_DOUBLE_EQ(w.rects[1].x, 10);
}

// Each box's x equals its node id, so the x values read back give the order of the visit.
TEST(WalkElements, VisitsInPreOrderToDepthFourOnly) {
  FakeTree tree;
  // A chain 0 -> 1 -> ... -> 6, and a second child of the root.
  for (int i = 0; i <= 6; ++i) tree.boxes[i] = {double(i), 0, 10, 10};
  tree.boxes[9] = {9, 0, 10, 10};
  for (int i = 0; i < 6; ++i) tree.kids[i] = {i + 1};
  tree.kids[0] = {1, 9};
  Walk w;
  walk_elements(tree, 0, 0, w.sink);
  ASSERT_EQ(w.sink.count, 6);  // depths 0..4 of the chain, then node 9
  for (int i = 0; i < 5; ++i) EXPECT_DOUBLE_EQ(w.rects[static_cast<std::size_t>(i)].x, i);
  EXPECT_DOUBLE_EQ(w.rects[5].x, 9);
  // Nothing below depth 4 was even asked for.
  EXPECT_EQ(std::count(tree.asked_children.begin(), tree.asked_children.end(), 4), 0);
}

// The root and its twenty children make 21 candidates for eight slots; a ninth write would run
// past both buffers.
TEST(WalkElements, StopsAtCapacity) {
  FakeTree tree;
  tree.boxes[0] = {0, 0, 50, 50};
  for (int i = 1; i <= 20; ++i) {
    tree.boxes[i] = {double(i), 0, 10, 10};
    tree.kids[0].push_back(i);
  }
  Walk w;
  walk_elements(tree, 0, 0, w.sink);
  EXPECT_EQ(w.sink.count, 8);
}

// The stop comes when node 1 is asked for its children, after it was written itself. Nodes 2, 3
// and 4 all have boxes large enough to be kept, so a count above 2 means the walk went on.
TEST(WalkElements, EndsAtOnceWhenTheTreeStops) {
  FakeTree tree;
  for (int i = 0; i < 5; ++i) tree.boxes[i] = {double(i), 0, 10, 10};
  tree.kids = {{0, {1, 3}}, {1, {2}}, {3, {4}}};
  tree.stop_after_children_of = 1;
  Walk w;
  walk_elements(tree, 0, 0, w.sink);
  EXPECT_EQ(w.sink.count, 2);  // the root and node 1
}

// Node 3 has a parent too, so an answer of 2 would mean the window test was missed.
TEST(ClimbToWindow, StopsAtTheWindow) {
  FakeTree tree;
  tree.parents = {{5, 4}, {4, 3}, {3, 2}};
  tree.windows = {3};
  EXPECT_EQ(climb_to_window(tree, 5), 3);
}

// A missing parent is no failure: the last node reached is the answer.
TEST(ClimbToWindow, StopsWhereTheParentCannotBeHad) {
  FakeTree tree;
  tree.parents = {{5, 4}};
  EXPECT_EQ(climb_to_window(tree, 5), 4);
}

// Six steps up from 10 pass 9, 8, 7, 6 and 5 and end at 4. That is the answer though only node 0
// is a window, so the climb is bounded.
TEST(ClimbToWindow, TakesTheSixthAncestorWithoutTestingIt) {
  FakeTree tree;
  for (int i = 10; i > 0; --i) tree.parents[i] = i - 1;
  tree.windows = {0};
  EXPECT_EQ(climb_to_window(tree, 10), 4);
}

}  // namespace
}  // namespace varnel::native
