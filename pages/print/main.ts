import { definePrintHook } from "../shared/bridge_objects";
import { showAndPrint } from "./show_and_print";

declare global {
  interface Window {
    /** Images handed to the page's inline stand-in hook before this module ran. */
    __printWaiting?: string[];
  }
}

const print = (pngDataUrl: string): true => showAndPrint(document, pngDataUrl, () => window.print());
const waiting = window.__printWaiting ?? [];
delete window.__printWaiting;
definePrintHook(print);
for (const url of waiting) print(url);
