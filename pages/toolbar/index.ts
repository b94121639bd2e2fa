// The toolbar chunk's UI: the floating toolbar, its icons and placement, and the toasts. Shared by the overlay
// and the pin host; the annotation model it edits lives in ../annotation.
export * from "./icons";
export * from "./placement";
export * from "./toast";
export * from "./toolbar";
