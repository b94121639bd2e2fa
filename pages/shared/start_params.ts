// Start parameters that pages read from the query of their own address.

/** The overlay's display id: a non-negative integer, or null when absent or malformed. */
export function parseDisplayId(search: string): number | null {
  const raw = new URLSearchParams(search).get("displayId");
  if (raw === null || !/^\d+$/.test(raw.trim())) return null;
  const value = Number(raw.trim());
  return Number.isSafeInteger(value) ? value : null;
}

/** The scroll HUD's interface language; missing counts as empty (which the catalogue shows in English). */
export function parseLang(search: string): string {
  return new URLSearchParams(search).get("lang") ?? "";
}

export interface HoleRect {
  x: number;
  y: number;
  w: number;
  h: number;
}

/**
 * The scroll shade's hole "x,y,w,h" in CSS pixels. Missing counts as "0,0,0,0"; anything that is not
 * exactly four finite numbers gives null (the hole stays unplaced).
 */
export function parseHoleRect(search: string): HoleRect | null {
  const raw = new URLSearchParams(search).get("r") ?? "0,0,0,0";
  const parts = raw.split(",");
  if (parts.length !== 4) return null;
  const numbers: number[] = [];
  for (const part of parts) {
    if (part.trim() === "") return null;
    const value = Number(part);
    if (!Number.isFinite(value)) return null;
    numbers.push(value);
  }
  const [x, y, w, h] = numbers as [number, number, number, number];
  return { x, y, w, h };
}
