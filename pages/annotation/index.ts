// The annotation model: shapes, their gestures, drawing and undo. Shared by the overlay and the pin host.
export * from "./draw";
export * from "./history";
export * from "./pixel_effects";
export * from "./shapes";
export * from "./tools";
