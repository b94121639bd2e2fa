// Globals that pages publish for the end-to-end test driver; nothing in the system reads them.

export interface FrozenSizeGlobal {
  width: number;
  height: number;
}

export interface PinHostStateGlobal {
  count: number;
  ids: string[];
  clickThroughIds: string[];
  magnifier: boolean;
  colorFormat: "hex" | "rgb";
  lastColorText: string;
  hostWidth: number;
}

declare global {
  interface Window {
    __e2eFs?: FrozenSizeGlobal;
    __pinHostState?: PinHostStateGlobal;
  }
}

/** Overlay page: the frozen screen's physical size, once decoded and before the page reports ready. */
export function publishFrozenSize(size: FrozenSizeGlobal, win: Window = window): void {
  win.__e2eFs = { width: size.width, height: size.height };
}

/** Pin-host page: replaced after every snapshot rendering and magnifier change. */
export function publishPinHostState(state: PinHostStateGlobal, win: Window = window): void {
  win.__pinHostState = {
    ...state,
    ids: [...state.ids],
    clickThroughIds: [...state.clickThroughIds],
  };
}
