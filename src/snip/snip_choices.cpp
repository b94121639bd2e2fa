/*
 * Keeps the process-wide snip choices in a single cell, built on first use, which the setter
 * replaces whole.
 */
#include "src/snip/snip_choices.h"

#include "src/base/port_cell.h"

namespace varnel {
namespace {

PortCell<SnipChoices>& cell() {
  static PortCell<SnipChoices> choices;
  return choices;
}

}  // namespace

void set_snip_choices(SnipChoices choices) { cell().set(std::move(choices)); }

SnipChoices snip_choices() { return cell().get(); }

}  // namespace varnel
