// The device frames a capture can be placed in: three drawn devices and six plain "card" frames with a
// caption. Each frame is its artwork (an SVG document) plus the rectangle the capture goes into.

export interface FrameRect {
  x: number;
  y: number;
  width: number;
  height: number;
  radius: number;
}

export type Texts = Readonly<Record<string, string>> & { readonly en: string };

export interface DeviceFrame {
  id: string;
  name: Texts;
  caption?: Texts;
  viewBox: { width: number; height: number };
  screen: FrameRect;
  svg: string;
}

export const SCREEN_COLOR = "#0d1015";
export const DEFAULT_FRAME_ID = "macbook";

const GRADIENTS =
  '<defs><linearGradient id="alu-body" x1="0" y1="0" x2="0" y2="1">' +
  '<stop offset="0" stop-color="#e9ebef"/><stop offset="0.55" stop-color="#c9cdd4"/><stop offset="1" stop-color="#a9aeb7"/>' +
  '</linearGradient><linearGradient id="alu-base" x1="0" y1="0" x2="0" y2="1">' +
  '<stop offset="0" stop-color="#f0f1f4"/><stop offset="1" stop-color="#b4b9c1"/></linearGradient></defs>';

/** A rectangle with rounded corners of radius r, as the frame drawings list them. */
type RoundedRect = readonly [x: number, y: number, w: number, h: number, r: number];

/** A closed rounded-rectangle path: top edge first, then clockwise with quarter arcs of radius r. */
export function roundRectPath([x, y, w, h, r]: RoundedRect): string {
  return (
    `M${x + r} ${y}h${w - 2 * r}a${r} ${r} 0 0 1 ${r} ${r}v${h - 2 * r}a${r} ${r} 0 0 1 ${-r} ${r}` +
    `h${-(w - 2 * r)}a${r} ${r} 0 0 1 ${-r} ${-r}v${-(h - 2 * r)}a${r} ${r} 0 0 1 ${r} ${-r}Z`
  );
}

/** The band between two rounded rectangles (even-odd fill). */
function ring(outer: RoundedRect, inner: RoundedRect, fill: string): string {
  return `<path fill-rule="evenodd" fill="${fill}" d="${roundRectPath(outer)}${roundRectPath(inner)}"/>`;
}

function roundRect(box: RoundedRect, attrs: string): string {
  return `<path ${attrs} d="${roundRectPath(box)}"/>`;
}

function circle(cx: number, cy: number, r: number, fill: string): string {
  return `<circle cx="${cx}" cy="${cy}" r="${r}" fill="${fill}"/>`;
}

function svgDocument(width: number, height: number, body: string): string {
  return (
    `<svg xmlns="http://www.w3.org/2000/svg" width="${width}" height="${height}" viewBox="0 0 ${width} ${height}">` +
    `${GRADIENTS}${body}</svg>`
  );
}

function box(s: FrameRect): RoundedRect {
  return [s.x, s.y, s.width, s.height, s.radius];
}

const BASE_STROKE = 'stroke="rgba(30,36,46,0.25)" stroke-width="1"';
const CUTOUT_STROKE = 'stroke="#273040" stroke-width="2"';

function macbook(): DeviceFrame {
  const screen: FrameRect = { x: 116, y: 44, width: 1048, height: 652, radius: 12 };
  // The camera tab hangs from the screen's top edge with its two lower corners rounded.
  const tab = "M565 44h150v9a9 9 0 0 1 -9 9h-132a9 9 0 0 1 -9 -9Z";
  const body =
    ring([80, 8, 1120, 724, 34], [86, 14, 1108, 712, 29], "url(#alu-body)") +
    ring([86, 14, 1108, 712, 29], box(screen), SCREEN_COLOR) +
    `<path fill="${SCREEN_COLOR}" ${CUTOUT_STROKE} d="${tab}"/>` +
    circle(640, 51, 3, "#05070a") +
    circle(640, 51, 1.4, "#1a2836") +
    roundRect([70, 732, 1140, 7, 3.5], 'fill="#8f949d" opacity="0.55"') +
    roundRect([30, 732, 1220, 34, 17], `fill="url(#alu-base)" ${BASE_STROKE}`) +
    roundRect([575, 754, 130, 10, 5], 'fill="#a9aeb6" opacity="0.9"');
  const name = "MacBook";
  return {
    id: "macbook",
    name: { en: name, "zh-CN": name, de: name, ja: name, es: name },
    caption: { en: "MacBook Pro" },
    viewBox: { width: 1280, height: 780 },
    screen,
    svg: svgDocument(1280, 780, body),
  };
}

function monitor(): DeviceFrame {
  const screen: FrameRect = { x: 66, y: 46, width: 1148, height: 620, radius: 10 };
  const body =
    '<path fill="url(#alu-body)" d="M600 732L680 732L694 840L586 840Z"/>' +
    roundRect([470, 840, 340, 16, 8], `fill="url(#alu-base)" ${BASE_STROKE}`) +
    ring([36, 16, 1208, 716, 30], [42, 22, 1196, 704, 25], "url(#alu-body)") +
    ring([42, 22, 1196, 704, 25], box(screen), SCREEN_COLOR) +
    circle(640, 696, 5, "#2a3040") +
    circle(640, 696, 2, "#4a5666");
  return {
    id: "monitor",
    name: { en: "Monitor", "zh-CN": "显示器", de: "Monitor", ja: "モニター", es: "Monitor" },
    viewBox: { width: 1280, height: 880 },
    screen,
    svg: svgDocument(1280, 880, body),
  };
}

function phone(): DeviceFrame {
  const screen: FrameRect = { x: 40, y: 40, width: 540, height: 1180, radius: 64 };
  const button = (b: RoundedRect): string => roundRect(b, 'fill="#dbe0e7" stroke="#5f6670" stroke-width="1.5"');
  const body =
    button([0, 206, 14, 46, 5]) +
    button([0, 284, 14, 72, 5]) +
    button([606, 298, 14, 104, 5]) +
    ring([10, 10, 600, 1240, 100], [24, 24, 572, 1212, 88], "url(#alu-body)") +
    ring([24, 24, 572, 1212, 88], box(screen), SCREEN_COLOR) +
    roundRect([235, 62, 150, 44, 22], `fill="${SCREEN_COLOR}" ${CUTOUT_STROKE}`) +
    circle(352, 84, 6, "#10161f") +
    circle(352, 84, 3, "#1e2c3c");
  return {
    id: "phone",
    name: { en: "Phone", "zh-CN": "手机", de: "Smartphone", ja: "スマートフォン", es: "Teléfono" },
    viewBox: { width: 620, height: 1260 },
    screen,
    svg: svgDocument(620, 1260, body),
  };
}

/** Nearest integer, halves upwards. */
function round(value: number): number {
  return Math.floor(value + 0.5);
}

export type Cutout = "none" | "island" | "dot";

/** The geometry of a card frame of view-box width t around a screen of the given aspect (width / height). */
export function cardGeometry(
  aspect: number,
  t: number,
): {
  bezel: number;
  body: RoundedRect;
  inner: RoundedRect;
  screen: FrameRect;
  viewBox: { width: number; height: number };
} {
  const e = Math.max(5, round(0.007 * t));
  const m = round(0.022 * t);
  const o = round(0.026 * t);
  const sw = t - 2 * (e + m);
  const sh = round(sw / aspect);
  const screen: FrameRect = { x: e + m, y: e + m, width: sw, height: sh, radius: round(0.014 * t) };
  const body: RoundedRect = [e, e, t - 2 * e, sh + 2 * m, o];
  const inner: RoundedRect = [2 * e, 2 * e, t - 4 * e, sh + 2 * m - 2 * e, o - e];
  return { bezel: e, body, inner, screen, viewBox: { width: t, height: body[3] + 2 * e } };
}

export function makeCardFrame(id: string, caption: string, aspect: number, t: number, cutout: Cutout): DeviceFrame {
  const g = cardGeometry(aspect, t);
  let art = ring(g.body, g.inner, "url(#alu-body)") + ring(g.inner, box(g.screen), SCREEN_COLOR);
  if (cutout === "island") {
    const iw = round(0.22 * t);
    const ih = round(0.28 * iw);
    const left = round((t - iw) / 2);
    const top = g.screen.y + round(0.012 * g.viewBox.height);
    art += roundRect([left, top, iw, ih, round(ih / 2)], `fill="${SCREEN_COLOR}" ${CUTOUT_STROKE}`);
  } else if (cutout === "dot") {
    const cy = g.screen.y + round(0.014 * g.viewBox.height);
    art += `<circle cx="${round(t / 2)}" cy="${cy}" r="${round(0.016 * t)}" fill="${SCREEN_COLOR}" ${CUTOUT_STROKE}/>`;
  }
  return {
    id,
    name: { en: caption, "zh-CN": caption },
    caption: { en: caption },
    viewBox: g.viewBox,
    screen: g.screen,
    svg: svgDocument(g.viewBox.width, g.viewBox.height, art),
  };
}

export const FRAMES: readonly DeviceFrame[] = [
  macbook(),
  monitor(),
  phone(),
  makeCardFrame("card-macbook", "MacBook", 16 / 10, 1280, "none"),
  makeCardFrame("card-macos", "macOS", 16 / 10, 1280, "none"),
  makeCardFrame("card-windows", "Windows 11", 16 / 9, 1280, "none"),
  makeCardFrame("card-iphone", "iPhone", 9 / 19.5, 640, "island"),
  makeCardFrame("card-android", "Android", 9 / 19.5, 640, "dot"),
  makeCardFrame("card-ipad", "iPad", 4 / 3, 1180, "none"),
];

/** The frame with this id; undefined for an unknown or empty id. */
export function findFrame(id: string | null | undefined): DeviceFrame | undefined {
  if (typeof id !== "string" || id === "") return undefined;
  return FRAMES.find((frame) => frame.id === id);
}

export function frameName(frame: DeviceFrame, language: string): string {
  return frame.name[language] ?? frame.name.en;
}

export function frameCaption(frame: DeviceFrame, language: string): string {
  return frame.caption?.[language] ?? frame.caption?.en ?? frameName(frame, language);
}
