// The pin-host page's entry: the bridge, the page, and the first snapshot.
import { definePinHostBridge } from "../shared/bridge_objects";
import "./pin_host.css";
import { PinHostPage } from "./host";

const bridge = definePinHostBridge();
const root = document.getElementById("root");
if (bridge === null || root === null) {
  console.error("[pin-host] no page bridge");
} else {
  const { api } = bridge;
  const page = new PinHostPage(root, api);
  api.onSnapshot((snapshot) => {
    void api
      .debugEvent("snapshot-received", { count: Array.isArray(snapshot.pins) ? snapshot.pins.length : -1 })
      .catch(() => undefined);
    page.applySnapshot(snapshot);
  });
  void api.ready().catch(() => undefined);
  void api
    .getSnapshot()
    .then((snapshot) => bridge.deliver(snapshot))
    .catch(() => undefined);
}
