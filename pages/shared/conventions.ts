// Conventions all pages share with the framework.

/** The attribute that makes an element (not its buttons) a handle that drags the window. */
export const DRAG_REGION_ATTRIBUTE = "data-desktop-drag-region";

/** Props that mark a React element as a drag region. */
export const dragRegionProps: Readonly<Record<typeof DRAG_REGION_ATTRIBUTE, "">> = {
  [DRAG_REGION_ATTRIBUTE]: "",
};
