// Conventions all pages share with the framework.

/** The attribute that makes an element (not its buttons) a handle that drags the window. */
export const DRAG_REGION_ATTRIBUTE = "data-varnel-drag-region";

/** Props that mark a React element as a drag region. */
export const dragRegionProps: Readonly<Record<typeof DRAG_REGION_ATTRIBUTE, "">> = {
  [DRAG_REGION_ATTRIBUTE]: "",
};

/** Marks a plain DOM element as a drag region. */
export function markDragRegion(element: Element): void {
  element.setAttribute(DRAG_REGION_ATTRIBUTE, "");
}

/** Cancels the context menu everywhere in the document (pages whose window has no native guard). */
export function cancelContextMenus(doc: Document = document): () => void {
  const cancel = (event: Event): void => event.preventDefault();
  doc.addEventListener("contextmenu", cancel, true);
  return () => doc.removeEventListener("contextmenu", cancel, true);
}
