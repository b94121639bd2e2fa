// What every page shares: the bridge to native code and the page conventions. The UI kit lives in
// ./kit and the catalogue in ./i18n; pages import those directly so the catalogue stays in its own chunk.
export * from "./bridge";
export * from "./bridge_objects";
export * from "./bridge_types";
export * from "./conventions";
export * from "./pin_snapshot_gate";
export * from "./start_params";
export * from "./test_globals";
