// Line icons of the toolbar on a 24 × 24 grid: stroked in the text colour, no fill, hidden from assistive
// technology. Built with DOM calls from fixed path data.

const SVG_NS = "http://www.w3.org/2000/svg";

type Part = ["path", string] | ["circle", number, number, number] | ["rect", number, number, number, number, number?];

const ICONS: Record<string, Part[]> = {
  select: [["path", "M5 3l12 9-5.5 1.2L15 20l-2.4 1-3-6.7L5 18z"]],
  rect: [["rect", 4, 6, 16, 12, 1]],
  ellipse: [["path", "M12 6c4.4 0 8 2.7 8 6s-3.6 6-8 6-8-2.7-8-6 3.6-6 8-6z"]],
  arrow: [["path", "M5 19L19 5M10 5h9v9"]],
  pen: [["path", "M4 20l4-1L19 8a2.1 2.1 0 0 0-3-3L5 16z"]],
  marker: [["path", "M9 15l-3 5h6l1-2M9 15l6-11 5 3-6 11zM4 21h16"]],
  mosaic: [
    ["rect", 4, 4, 16, 16],
    ["path", "M4 12h16M12 4v16M4 4h8v8H4zM12 12h8v8h-8z"],
  ],
  text: [["path", "M5 6V4h14v2M12 4v16M9 20h6"]],
  line: [["path", "M5 19L19 5"]],
  polyline: [["path", "M4 18l5-9 5 6 6-10"]],
  blur: [
    ["circle", 12, 12, 8],
    ["path", "M8 9h.01M12 8h.01M16 9h.01M9 13h.01M15 13h.01M12 16h.01"],
  ],
  eraser: [["path", "M7 20h13M4 15l9-10 7 7-8 8H8z"]],
  more: [
    ["circle", 6, 12, 1],
    ["circle", 12, 12, 1],
    ["circle", 18, 12, 1],
  ],
  width: [["path", "M4 7h16M4 12h16M4 17h16"]],
  opacity: [
    ["circle", 12, 12, 8],
    ["path", "M12 4v16"],
  ],
  undo: [["path", "M9 14L4 9l5-5M4 9h10a6 6 0 0 1 0 12h-3"]],
  redo: [["path", "M15 14l5-5-5-5M20 9H10a6 6 0 0 0 0 12h3"]],
  clear: [["path", "M4 7h16M10 11v6M14 11v6M6 7l1 13h10l1-13M9 7V4h6v3"]],
  scroll: [
    ["rect", 6, 3, 12, 18, 2],
    ["path", "M12 7v6M9 10l3 3 3-3"],
  ],
  qr: [
    ["rect", 4, 4, 6, 6],
    ["rect", 14, 4, 6, 6],
    ["rect", 4, 14, 6, 6],
    ["path", "M14 14h2v2h-2zM18 18h2v2h-2zM14 18h2M18 14h2"],
  ],
  ocr: [["path", "M4 8V4h4M16 4h4v4M20 16v4h-4M8 20H4v-4M8 9h8M12 9v7"]],
  frame: [
    ["rect", 3, 5, 18, 12, 2],
    ["path", "M8 21h8M12 17v4"],
  ],
  copy: [
    ["rect", 8, 8, 12, 12, 2],
    ["path", "M16 8V6a2 2 0 0 0-2-2H6a2 2 0 0 0-2 2v8a2 2 0 0 0 2 2h2"],
  ],
  save: [["path", "M5 4h11l3 3v13H5zM8 4v5h7V4M8 20v-6h8v6"]],
  print: [["path", "M7 9V4h10v5M7 17H4v-8h16v8h-3M7 14h10v6H7z"]],
  pin: [["path", "M9 4h6l-1 6 4 3H6l4-3zM12 13v7"]],
  drag: [],
};

/** A 24 × 24 line icon by name (an empty icon for an unknown name). */
export function icon(doc: Document, name: string): SVGSVGElement {
  const svg = doc.createElementNS(SVG_NS, "svg");
  svg.setAttribute("viewBox", "0 0 24 24");
  svg.setAttribute("width", "15");
  svg.setAttribute("height", "15");
  svg.setAttribute("fill", "none");
  svg.setAttribute("stroke", "currentColor");
  svg.setAttribute("stroke-width", "2");
  svg.setAttribute("stroke-linecap", "round");
  svg.setAttribute("stroke-linejoin", "round");
  svg.setAttribute("aria-hidden", "true");
  svg.setAttribute("focusable", "false");
  for (const part of ICONS[name] ?? []) {
    const el = doc.createElementNS(SVG_NS, part[0]);
    if (part[0] === "path") el.setAttribute("d", part[1]);
    else if (part[0] === "circle") {
      el.setAttribute("cx", String(part[1]));
      el.setAttribute("cy", String(part[2]));
      el.setAttribute("r", String(part[3]));
    } else {
      el.setAttribute("x", String(part[1]));
      el.setAttribute("y", String(part[2]));
      el.setAttribute("width", String(part[3]));
      el.setAttribute("height", String(part[4]));
      if (part[5] !== undefined) el.setAttribute("rx", String(part[5]));
    }
    svg.appendChild(el);
  }
  return svg;
}
