import { describe, expect, it } from "vitest";
import type { Point, Rect } from "../shared/geometry";
import type { Handle } from "./geometry";
import {
  dragTo,
  endSpaceMove,
  releasedSelection,
  startDrag,
  startSpaceMove,
  stillClick,
  travelTo,
  type SelectionDrag,
} from "./selection_drag";

const W = 1000;
const H = 800;
const SEL: Rect = { x: 100, y: 100, width: 200, height: 100 };
const R = (x: number, y: number, width: number, height: number): Rect => ({ x, y, width, height });

/** Presses at `from` with `handle` on the selection, then moves through `path`; the selection after the last point. */
function drag(
  handle: Handle,
  from: Point,
  path: Point[],
  selection: Rect | null = SEL,
): { d: SelectionDrag; rect: Rect | null } {
  let d = startDrag(handle, from, selection);
  let rect = selection;
  for (const p of path) ({ drag: d, rect } = dragTo(d, p, W, H));
  return { d, rect };
}

describe("selection drag", () => {
  it.each<[string, Handle, Point, Point[], Rect]>([
    ["a new drag spans press and pointer", "new", { x: 10, y: 20 }, [{ x: 60, y: 50 }], R(10, 20, 50, 30)],
    ["a new drag up and left normalises", "new", { x: 60, y: 50 }, [{ x: 10, y: 20 }], R(10, 20, 50, 30)],
    [
      "a new drag past the display's edge is moved back onto it",
      "new",
      { x: 900, y: 700 },
      [{ x: 1200, y: 900 }],
      R(700, 600, 300, 200),
    ],
    ["a move keeps the size", "move", { x: 150, y: 150 }, [{ x: 170, y: 140 }], R(120, 90, 200, 100)],
    [
      "a move stops at the edge without shrinking",
      "move",
      { x: 150, y: 150 },
      [{ x: -500, y: 150 }],
      R(0, 100, 200, 100),
    ],
    ["the east edge follows the pointer", "e", { x: 300, y: 150 }, [{ x: 350, y: 150 }], R(100, 100, 250, 100)],
    ["a corner dragged past its opposite flips", "se", { x: 300, y: 200 }, [{ x: 50, y: 60 }], R(50, 60, 50, 40)],
    [
      "each move starts from the press, not the last point",
      "n",
      { x: 150, y: 100 },
      [
        { x: 150, y: 50 },
        { x: 150, y: 90 },
      ],
      R(100, 90, 200, 110),
    ],
  ])("%s", (_name, handle, from, path, expected) => {
    const { d, rect } = drag(handle, from, path);
    expect(rect).toEqual(expected);
    expect(d.moved).toBe(true);
  });

  it("Space moves the whole selection, then the drag goes on from where it was moved", () => {
    // A handle drag: the base becomes the moved selection and the anchor the pointer.
    let { d, rect } = drag("e", { x: 300, y: 150 }, [{ x: 350, y: 150 }]);
    d = startSpaceMove(d, rect, { x: 350, y: 150 });
    ({ drag: d, rect } = dragTo(d, { x: 360, y: 170 }, W, H));
    expect(rect).toEqual(R(110, 120, 250, 100));
    d = endSpaceMove(d, rect, { x: 360, y: 170 });
    expect(d.space).toBeNull();
    ({ rect } = dragTo(d, { x: 380, y: 170 }, W, H));
    expect(rect).toEqual(R(110, 120, 270, 100));
  });

  it.each<[string, Point, Point]>([
    ["pointer in the lower right: anchored at the top left", { x: 80, y: 90 }, { x: 20, y: 40 }],
    ["pointer in the upper left: anchored at the bottom right", { x: 20, y: 40 }, { x: 80, y: 90 }],
  ])("a new selection moved with Space goes on from the corner opposite the pointer: %s", (_name, pointer, anchor) => {
    const moved = R(20, 40, 60, 50);
    const d = endSpaceMove(startSpaceMove(startDrag("new", { x: 0, y: 0 }, null), moved, pointer), moved, pointer);
    expect(d.anchor).toEqual(anchor);
    expect(dragTo(d, pointer, W, H).rect).toEqual(moved);
  });

  it.each<[string, Handle, Rect | null, Rect | null]>([
    ["a new selection of 2 × 2 stays", "new", R(5, 5, 2, 2), R(5, 5, 2, 2)],
    ["a new selection thinner than 2 is dropped", "new", R(5, 5, 1, 40), null],
    ["a resized selection stays however thin", "e", R(5, 5, 1, 40), R(5, 5, 1, 40)],
    ["no selection stays none", "new", null, null],
  ])("on release %s", (_name, handle, selection, kept) => {
    expect(releasedSelection(startDrag(handle, { x: 5, y: 5 }, selection), selection)).toEqual(kept);
  });

  // A press on a highlight at (500, 400); each row: the runs of points the page learned of, one per move it heard
  // (a busy page hears a run of moves as one), the scale k, and whether the release there is still a click.
  it.each<[string, Point[][], number, boolean]>([
    ["a still press", [], 1, true],
    ["a wobble of 8 pixels", [[{ x: 508, y: 400 }], [{ x: 502, y: 401 }]], 1, true],
    ["a step just past 8 pixels", [[{ x: 506, y: 406 }]], 1, false],
    ["out 100 pixels and back near the press, each move heard", [[{ x: 600, y: 400 }], [{ x: 504, y: 404 }]], 1, false],
    [
      "out and back heard as one move at its last point",
      [
        [
          { x: 530, y: 430 },
          { x: 600, y: 500 },
          { x: 504, y: 404 },
        ],
      ],
      1,
      false,
    ],
    ["12 physical pixels on a display of scale 2", [[{ x: 512, y: 400 }]], 2, true],
  ])("a press on a highlight and %s: still a click = %s", (_name, runs, k, click) => {
    let d = startDrag("new", { x: 500, y: 400 }, null, true);
    for (const points of runs) d = travelTo(d, points);
    expect(stillClick(d, k)).toBe(click);
  });

  it("keeps the reach of a drag moved past a click even when the pointer comes back", () => {
    let d = startDrag("new", { x: 500, y: 400 }, null, true);
    ({ drag: d } = dragTo(d, { x: 560, y: 480 }, W, H));
    expect(d.reach).toBe(100);
    ({ drag: d } = dragTo(d, { x: 501, y: 400 }, W, H));
    expect(stillClick(d, 1)).toBe(false);
    // Space moves the anchor, not the press the reach is measured from.
    d = endSpaceMove(startSpaceMove(d, R(500, 400, 1, 1), { x: 501, y: 400 }), R(700, 400, 1, 1), { x: 701, y: 400 });
    expect(travelTo(d, [{ x: 500, y: 400 }]).reach).toBe(100);
  });
});
