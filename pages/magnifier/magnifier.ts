// The pixel magnifier (`PixelMagnifier`): a zoom box of the source pixels around the pointer with an
// info panel of coordinates, colour and key hints, drawn on the overlay's stage.
import {
  colorRowText,
  coordText,
  magnifierBox,
  MAG_BOX,
  MAG_CELL,
  MAG_ROW,
  MAG_SAMPLES,
  MAG_STROKE_REACH,
  MAG_TEXT_INSET,
  panelWidth,
  type ColorFormat,
  type MagnifierBox,
  type Rgb,
} from "./magnifier_layout";
import type { Rect } from "../shared/geometry";

const COORD_FONT = "600 14px Consolas, monospace";
const COLOR_FONT = "13px Consolas, monospace";
const HINT_FONT = "11px system-ui, sans-serif";
const SWATCH = 13;

export interface MagnifierInput {
  /** The pointer in physical pixels; the magnifier centres on its rounded position. */
  x: number;
  y: number;
  stageWidth: number;
  stageHeight: number;
  format: ColorFormat;
  pixel: Rgb | null;
  /** The two hint rows under the colour, in the user's language. */
  hints: readonly [string, string];
}

export interface MagnifierLayout {
  px: number;
  py: number;
  box: MagnifierBox;
  coord: string;
  color: string;
  pixel: Rgb | null;
  hints: readonly [string, string];
}

function textWidth(ctx: CanvasRenderingContext2D, font: string, text: string): number {
  ctx.font = font;
  return ctx.measureText(text).width;
}

/** Where the magnifier goes and what it says; measures its texts with the context's fonts. */
export function layoutMagnifier(ctx: CanvasRenderingContext2D, input: MagnifierInput): MagnifierLayout {
  const px = Math.round(input.x);
  const py = Math.round(input.y);
  const coord = coordText(px, py);
  const color = colorRowText(input.pixel, input.format);
  ctx.save();
  const width = panelWidth(
    textWidth(ctx, COORD_FONT, coord),
    textWidth(ctx, COLOR_FONT, color),
    input.hints.map((hint) => textWidth(ctx, HINT_FONT, hint)),
  );
  ctx.restore();
  return {
    px,
    py,
    box: magnifierBox(px, py, input.stageWidth, input.stageHeight, width),
    coord,
    color,
    pixel: input.pixel,
    hints: input.hints,
  };
}

/** The area the magnifier paints, border strokes included. */
export function magnifierBounds(layout: MagnifierLayout): Rect {
  const { left, top, width, height } = layout.box;
  return {
    x: left - MAG_STROKE_REACH,
    y: top - MAG_STROKE_REACH,
    width: width + 2 * MAG_STROKE_REACH,
    height: height + 2 * MAG_STROKE_REACH,
  };
}

/** Draws the magnifier: the zoom box shows the pixels `zoom` of source (see zoomSource), then the info panel. */
export function drawMagnifier(
  ctx: CanvasRenderingContext2D,
  source: CanvasImageSource,
  layout: MagnifierLayout,
  zoom: Rect,
): void {
  const { left, top } = layout.box;
  const half = (MAG_SAMPLES - 1) / 2;
  ctx.save();
  ctx.fillStyle = "#000000";
  ctx.fillRect(left, top, MAG_BOX, MAG_BOX);
  ctx.imageSmoothingEnabled = false;
  ctx.drawImage(source, zoom.x, zoom.y, zoom.width, zoom.height, left, top, MAG_BOX, MAG_BOX);

  ctx.lineWidth = 3;
  ctx.strokeStyle = "#000000";
  ctx.strokeRect(left - 1.5, top - 1.5, MAG_BOX + 3, MAG_BOX + 3);
  ctx.lineWidth = 1;
  ctx.strokeStyle = "#ffffff";
  ctx.strokeRect(left - 0.5, top - 0.5, MAG_BOX + 1, MAG_BOX + 1);
  ctx.lineWidth = 2;
  ctx.strokeStyle = "#4a9eff";
  ctx.strokeRect(left + half * MAG_CELL + 1, top + half * MAG_CELL + 1, MAG_CELL - 2, MAG_CELL - 2);

  const panelTop = top + MAG_BOX;
  ctx.fillStyle = "rgba(0, 0, 0, 0.85)";
  ctx.fillRect(left, panelTop, layout.box.width, MAG_ROW * 4);
  ctx.textBaseline = "middle";
  const rowY = (row: number): number => panelTop + row * MAG_ROW + 10.5 + 4;
  const textX = left + MAG_TEXT_INSET;

  ctx.font = COORD_FONT;
  ctx.fillStyle = "#ffffff";
  ctx.fillText(layout.coord, textX, rowY(0));

  ctx.font = COLOR_FONT;
  ctx.fillStyle = "#e8e8e8";
  if (layout.pixel !== null) {
    const { r, g, b } = layout.pixel;
    const swatchTop = panelTop + MAG_ROW + (MAG_ROW - SWATCH) / 2;
    ctx.fillStyle = `rgb(${r}, ${g}, ${b})`;
    ctx.fillRect(textX, swatchTop, SWATCH, SWATCH);
    ctx.lineWidth = 1;
    ctx.strokeStyle = "rgba(255,255,255,0.6)";
    ctx.strokeRect(textX + 0.5, swatchTop + 0.5, SWATCH - 1, SWATCH - 1);
    ctx.fillStyle = "#e8e8e8";
    ctx.fillText(layout.color, textX + SWATCH + 6, rowY(1));
  } else {
    ctx.fillText(layout.color, textX, rowY(1));
  }

  ctx.font = HINT_FONT;
  ctx.fillStyle = "rgba(255,255,255,0.45)";
  ctx.fillText(layout.hints[0], textX, rowY(2));
  ctx.fillText(layout.hints[1], textX, rowY(3));
  ctx.restore();
}
