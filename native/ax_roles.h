#pragma once

// Element labels of the element query: AT-SPI roles named in the vocabulary the overlay page knows
// ("Text", "Edit", "ComboBox", "ListItem", "Hyperlink", "Pane", "Window", "Image", "Document", "Button", ...).

#include <cstdint>
#include <string>
#include <string_view>

namespace varnel::native {

// The label of an AT-SPI role (an AtspiRole value). `role_name` is AT-SPI's own name of the role ("tool tip"),
// used for roles outside the table, written in UpperCamelCase ("ToolTip").
std::string element_label(std::uint32_t role, std::string_view role_name);

// True for the roles that make a top-level window (frame, window, dialog, alert, file chooser).
bool is_window_role(std::uint32_t role);

// Copies a label into one slot of `slot_bytes` bytes: at most slot_bytes - 1 bytes, then a NUL.
void write_label(char* slot, std::size_t slot_bytes, std::string_view label);

}  // namespace varnel::native
