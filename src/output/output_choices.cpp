/*
 * Keeps one process-wide value in a static built on first use, so callers need no set-up order.
 */
#include "src/output/output_choices.h"

#include "src/base/port_cell.h"

namespace varnel {
namespace {

PortCell<OutputChoices>& cell() {
  static PortCell<OutputChoices> choices;
  return choices;
}

}  // namespace

void set_output_choices(OutputChoices choices) { cell().set(choices); }

OutputChoices output_choices() { return cell().get(); }

}  // namespace varnel
