export * from "./controller";
export * from "./framework_adapter";
export * from "./texts";
export { UpdateDialog, type UpdateDialogProps } from "./UpdateDialog";
