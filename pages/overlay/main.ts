// The overlay page's entry.
import { defineOverlayBridge } from "../shared/bridge_objects";
import { bootOverlay, type OverlayPlugin } from "./boot";
import { installOverlayTools } from "./tools/plugin";

// Plug-ins of the annotation layer, the detection and the toolbar join here: each gets the controller
// before it starts and sets overlay.tools / overlay.detection / overlay.toolbar (see seam.ts).
const plugins: OverlayPlugin[] = [(overlay) => void installOverlayTools(overlay)];

const api = defineOverlayBridge();
if (api === null) {
  console.error("[overlay] no page bridge");
} else {
  void bootOverlay({ api, plugins });
}
