// The toolbar chunk: annotation shapes, their gestures, drawing and undo, and the floating toolbar. Shared by
// the overlay and the pin host.
export * from "./draw";
export * from "./history";
export * from "./icons";
export * from "./pixel_effects";
export * from "./placement";
export * from "./shapes";
export * from "./toast";
export * from "./toolbar";
export * from "./tools";
