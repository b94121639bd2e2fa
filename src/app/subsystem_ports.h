#pragma once

// The composition root's wiring between subsystems: what the snip session needs of the scrolling capture and
// the upload, what the scrolling capture needs of the snip session, and what the pins need of it.
namespace varnel {

// Fills every subsystem's ports with the others' real functions, each looking up the application's managed
// state when called. Idempotent. Any thread; before the first session.
void wire_subsystem_ports();

}  // namespace varnel
