import "../shared/kit/tokens.css";
import "../shared/kit/ui-kit.css";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { defineTrayMenuBridge } from "../shared/bridge_objects";
import { defineFitHook, TrayMenuPage, type PageHost } from "./TrayMenuPage";

const api = defineTrayMenuBridge(window);

// No context menu anywhere in the menu.
document.addEventListener("contextmenu", (event) => event.preventDefault(), { capture: true });

const host: PageHost = {
  window,
  darkQuery: typeof window.matchMedia === "function" ? window.matchMedia("(prefers-color-scheme: dark)") : null,
  trayCommand: api === null ? null : (action) => void api.trayCommand(action).catch(() => undefined),
};

const root = document.getElementById("root");
if (root !== null) {
  createRoot(root).render(
    <StrictMode>
      <TrayMenuPage host={host} />
    </StrictMode>,
  );
}
defineFitHook(window);
