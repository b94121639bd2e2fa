/*
 * Keeps one process-wide set of choices in a cell built on first use and hands out copies.
 */
#include "src/scroll/scroll_choices.h"

#include "src/base/port_cell.h"

namespace varnel {
namespace {

PortCell<ScrollChoices>& cell() {
  static PortCell<ScrollChoices> choices;
  return choices;
}

}  // namespace

void set_scroll_choices(ScrollChoices choices) { cell().set(choices); }

ScrollChoices scroll_choices() { return cell().get(); }

}  // namespace varnel
