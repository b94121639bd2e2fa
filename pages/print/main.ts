import { definePrintHook } from "../shared/bridge_objects";
import { showAndPrint } from "./show_and_print";

definePrintHook((pngDataUrl) => showAndPrint(document, pngDataUrl, () => window.print()));
