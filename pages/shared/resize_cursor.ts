// The CSS cursor for dragging an edge or corner, shared by every page with resizable boxes.

/** An edge or corner by compass direction. */
export type Compass = "n" | "s" | "e" | "w" | "ne" | "nw" | "se" | "sw";

export function resizeCursor(direction: Compass): string {
  switch (direction) {
    case "n":
    case "s":
      return "ns-resize";
    case "e":
    case "w":
      return "ew-resize";
    case "ne":
    case "sw":
      return "nesw-resize";
    case "nw":
    case "se":
      return "nwse-resize";
  }
}
