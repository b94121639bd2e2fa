/*
 * Turns AT-SPI role numbers into element labels and tells which roles count as windows. A role is
 * looked up in a constant table first, and its AT-SPI name is reshaped into a label only when the
 * table has no row for it. The walk in ax_walk.h stores its labels through write_label, one
 * fixed-size slot per recorded element. Nothing here keeps state between calls.
 */
#include "native/ax_roles.h"

#include <atspi/atspi-constants.h>

#include <algorithm>
#include <cstring>

namespace varnel::native {
namespace {

// The label views a string literal, so it stays valid for the whole run of the program.
struct RoleLabel {
  AtspiRole role;
  std::string_view label;
};

// Text, Edit, ComboBox, ListItem, Hyperlink, Pane and Window are the names the page groups by; the rest follow
// the same naming so that one vocabulary reaches the page.
constexpr RoleLabel kLabels[] = {
    {ATSPI_ROLE_LABEL, "Text"},
    {ATSPI_ROLE_STATIC, "Text"},
    {ATSPI_ROLE_CAPTION, "Text"},
    {ATSPI_ROLE_ENTRY, "Edit"},
    {ATSPI_ROLE_PASSWORD_TEXT, "Edit"},
    {ATSPI_ROLE_TEXT, "Edit"},
    {ATSPI_ROLE_SPIN_BUTTON, "Edit"},
    {ATSPI_ROLE_COMBO_BOX, "ComboBox"},
    {ATSPI_ROLE_LIST_ITEM, "ListItem"},
    {ATSPI_ROLE_TABLE_ROW, "ListItem"},
    {ATSPI_ROLE_TREE_ITEM, "ListItem"},
    {ATSPI_ROLE_TABLE_CELL, "ListItem"},
    {ATSPI_ROLE_LINK, "Hyperlink"},
    {ATSPI_ROLE_PANEL, "Pane"},
    {ATSPI_ROLE_FILLER, "Pane"},
    {ATSPI_ROLE_GROUPING, "Pane"},
    {ATSPI_ROLE_SECTION, "Pane"},
    {ATSPI_ROLE_FORM, "Pane"},
    {ATSPI_ROLE_VIEWPORT, "Pane"},
    {ATSPI_ROLE_LAYERED_PANE, "Pane"},
    {ATSPI_ROLE_ROOT_PANE, "Pane"},
    {ATSPI_ROLE_GLASS_PANE, "Pane"},
    {ATSPI_ROLE_OPTION_PANE, "Pane"},
    {ATSPI_ROLE_INTERNAL_FRAME, "Pane"},
    {ATSPI_ROLE_SCROLL_PANE, "ScrollArea"},
    {ATSPI_ROLE_SPLIT_PANE, "SplitGroup"},
    {ATSPI_ROLE_FRAME, "Window"},
    {ATSPI_ROLE_WINDOW, "Window"},
    {ATSPI_ROLE_DIALOG, "Window"},
    {ATSPI_ROLE_ALERT, "Window"},
    {ATSPI_ROLE_FILE_CHOOSER, "Window"},
    {ATSPI_ROLE_PUSH_BUTTON, "Button"},
    {ATSPI_ROLE_TOGGLE_BUTTON, "Button"},
    {ATSPI_ROLE_IMAGE, "Image"},
    {ATSPI_ROLE_ICON, "Image"},
    {ATSPI_ROLE_DESKTOP_ICON, "Image"},
    {ATSPI_ROLE_DOCUMENT_FRAME, "Document"},
    {ATSPI_ROLE_DOCUMENT_WEB, "Document"},
    {ATSPI_ROLE_DOCUMENT_TEXT, "Document"},
    {ATSPI_ROLE_DOCUMENT_EMAIL, "Document"},
    {ATSPI_ROLE_DOCUMENT_SPREADSHEET, "Document"},
    {ATSPI_ROLE_DOCUMENT_PRESENTATION, "Document"},
    {ATSPI_ROLE_HTML_CONTAINER, "Document"},
    {ATSPI_ROLE_CHECK_BOX, "CheckBox"},
    {ATSPI_ROLE_RADIO_BUTTON, "RadioButton"},
    {ATSPI_ROLE_MENU_ITEM, "MenuItem"},
    {ATSPI_ROLE_CHECK_MENU_ITEM, "MenuItem"},
    {ATSPI_ROLE_RADIO_MENU_ITEM, "MenuItem"},
    {ATSPI_ROLE_TEAROFF_MENU_ITEM, "MenuItem"},
    {ATSPI_ROLE_MENU, "Menu"},
    {ATSPI_ROLE_POPUP_MENU, "Menu"},
    {ATSPI_ROLE_MENU_BAR, "MenuBar"},
    {ATSPI_ROLE_TOOL_BAR, "Toolbar"},
    {ATSPI_ROLE_SCROLL_BAR, "ScrollBar"},
    {ATSPI_ROLE_SLIDER, "Slider"},
    {ATSPI_ROLE_PROGRESS_BAR, "ProgressIndicator"},
    {ATSPI_ROLE_PAGE_TAB_LIST, "TabGroup"},
    {ATSPI_ROLE_PAGE_TAB, "RadioButton"},
    {ATSPI_ROLE_LIST, "List"},
    {ATSPI_ROLE_LIST_BOX, "List"},
    {ATSPI_ROLE_TABLE, "Table"},
    {ATSPI_ROLE_TREE_TABLE, "Outline"},
    {ATSPI_ROLE_TREE, "Outline"},
    {ATSPI_ROLE_HEADING, "Heading"},
    {ATSPI_ROLE_SEPARATOR, "Splitter"},
    {ATSPI_ROLE_STATUS_BAR, "StatusBar"},
    {ATSPI_ROLE_TOOL_TIP, "HelpTag"},
};

}  // namespace

std::string element_label(std::uint32_t role, std::string_view role_name) {
  // The first row with the role wins, so a second row for the same role would have no effect.
  for (const auto& entry : kLabels)
    if (static_cast<std::uint32_t>(entry.role) == role) return std::string(entry.label);
  std::string label;
  // Starts true so that the first letter is raised too: "date editor" becomes "DateEditor".
  // Separators are dropped, and an empty name gives an empty label.
  bool upper = true;
  for (const char c : role_name) {
    if (c == ' ' || c == '-' || c == '_') {
      upper = true;
      continue;
    }
    // Only ASCII a to z is raised, whatever the locale; other bytes are copied as they are.
    label += upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    upper = false;
  }
  return label;
}

// These are the five roles that kLabels names "Window". A change to one list needs the same change
// in the other, or an element's label and this test disagree.
bool is_window_role(std::uint32_t role) {
  switch (static_cast<AtspiRole>(role)) {
    case ATSPI_ROLE_FRAME:
    case ATSPI_ROLE_WINDOW:
    case ATSPI_ROLE_DIALOG:
    case ATSPI_ROLE_ALERT:
    case ATSPI_ROLE_FILE_CHOOSER:
      return true;
    default:
      return false;
  }
}

void write_label(char* slot, std::size_t slot_bytes, std::string_view label) {
  if (slot == nullptr || slot_bytes == 0) return;
  // One byte is kept for the NUL, and the zero test above stops the subtraction from wrapping. In
  // a slot of 8 bytes "RadioButton" is cut to "RadioBu". Bytes behind the NUL stay as they were.
  const std::size_t n = std::min(label.size(), slot_bytes - 1);
  std::memcpy(slot, label.data(), n);
  slot[n] = '\0';
}

}  // namespace varnel::native
