// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { showAndPrint } from "./show_and_print";

function page(): Document {
  document.body.innerHTML = "";
  const shot = document.createElement("img");
  shot.id = "shot";
  document.body.append(shot);
  return document;
}

function load(doc: Document): HTMLImageElement[] {
  const made: HTMLImageElement[] = [];
  const create = doc.createElement.bind(doc);
  doc.createElement = ((name: string) => {
    const el = create(name);
    if (name === "img") made.push(el as HTMLImageElement);
    return el;
  }) as typeof doc.createElement;
  return made;
}

describe("showAndPrint", () => {
  it("prints only after the image has loaded, and shows it as the shot", () => {
    const doc = page();
    const made = load(doc);
    let prints = 0;
    expect(showAndPrint(doc, "data:image/png;base64,AA==", () => (prints += 1))).toBe(true);
    expect(prints).toBe(0);
    made[0]?.dispatchEvent(new Event("load"));
    expect(prints).toBe(1);
    expect(doc.getElementById("shot")).toBe(made[0]);
    expect(doc.querySelectorAll("img")).toHaveLength(1);
  });

  it("prints the same image twice when asked twice", () => {
    const doc = page();
    const made = load(doc);
    let prints = 0;
    showAndPrint(doc, "data:image/png;base64,AA==", () => (prints += 1));
    made[0]?.dispatchEvent(new Event("load"));
    showAndPrint(doc, "data:image/png;base64,AA==", () => (prints += 1));
    made[1]?.dispatchEvent(new Event("load"));
    expect(prints).toBe(2);
    expect(doc.getElementById("shot")).toBe(made[1]);
    expect(doc.querySelectorAll("img")).toHaveLength(1);
  });
});
