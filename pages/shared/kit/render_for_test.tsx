// Renders React elements into a jsdom document for the kit's tests.
import { act, type ReactElement } from "react";
import { createRoot, type Root } from "react-dom/client";

declare global {
  var IS_REACT_ACT_ENVIRONMENT: boolean | undefined;
}

export interface Rendered {
  container: HTMLElement;
  rerender(element: ReactElement): void;
  unmount(): void;
}

export function render(element: ReactElement): Rendered {
  globalThis.IS_REACT_ACT_ENVIRONMENT = true;
  const container = document.createElement("div");
  document.body.append(container);
  let root: Root | undefined;
  act(() => {
    root = createRoot(container);
    root.render(element);
  });
  return {
    container,
    rerender: (next) => act(() => root?.render(next)),
    unmount: () => {
      act(() => root?.unmount());
      container.remove();
    },
  };
}

export function click(element: Element | null | undefined): void {
  if (!(element instanceof HTMLElement)) throw new Error("nothing to click");
  act(() => element.click());
}

/** Types into a controlled input the way a user would: the value setter React watches, then input. */
export function type(input: Element | null | undefined, text: string): void {
  if (!(input instanceof HTMLInputElement)) throw new Error("no input");
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")?.set;
  act(() => {
    setter?.call(input, text);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

export function focus(element: Element | null | undefined): void {
  if (!(element instanceof HTMLElement)) throw new Error("nothing to focus");
  act(() => element.focus());
}

export function blur(element: Element | null | undefined): void {
  if (!(element instanceof HTMLElement)) throw new Error("nothing to blur");
  act(() => element.blur());
}

export function key(element: Element | null | undefined, name: string): KeyboardEvent {
  if (!(element instanceof HTMLElement)) throw new Error("no element");
  const event = new KeyboardEvent("keydown", { key: name, bubbles: true, cancelable: true });
  act(() => {
    element.dispatchEvent(event);
  });
  return event;
}

export function texts(root: ParentNode, selector: string): string[] {
  return [...root.querySelectorAll(selector)].map((node) => node.textContent ?? "");
}
