/*
 * Keeps the pin choices in one process-wide cell, built on first use and read by copy.
 */
#include "src/pin/pin_choices.h"

#include "src/base/port_cell.h"

namespace varnel {
namespace {

PortCell<PinChoices>& cell() {
  static PortCell<PinChoices> choices;
  return choices;
}

}  // namespace

void set_pin_choices(PinChoices choices) { cell().set(std::move(choices)); }

PinChoices pin_choices() { return cell().get(); }

}  // namespace varnel
