// The page's geometry types, one name each. Every page and model uses these; a module's own coordinate space
// (physical, client, host or image pixels) is stated where the values are.

export interface Point {
  x: number;
  y: number;
}

/** A rectangle: {x, y} is its top-left corner. */
export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}
