// Device frames: the frame records, the output geometry and the composition onto a canvas.
export * from "./frames";
export * from "./layout";
export * from "./compose";
