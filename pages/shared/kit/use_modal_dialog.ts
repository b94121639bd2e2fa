import { useEffect, useRef, type RefObject } from "react";

/**
 * Shows a <dialog> modally while `open` holds and closes it after. Escape (the dialog's own cancel) does not close
 * it: `onCancel` decides. Answers the ref to put on the dialog element.
 */
export function useModalDialog(open: boolean, onCancel: () => void): RefObject<HTMLDialogElement | null> {
  const dialog = useRef<HTMLDialogElement>(null);
  const onCancelRef = useRef(onCancel);
  onCancelRef.current = onCancel;

  useEffect(() => {
    if (!open) return undefined;
    const element = dialog.current;
    if (element === null) return undefined;
    if (!element.open) {
      if (typeof element.showModal === "function") element.showModal();
      else element.setAttribute("open", "");
    }
    const cancel = (event: Event): void => {
      event.preventDefault();
      onCancelRef.current();
    };
    element.addEventListener("cancel", cancel);
    return () => {
      element.removeEventListener("cancel", cancel);
      if (element.open) {
        if (typeof element.close === "function") element.close();
        else element.removeAttribute("open");
      }
    };
  }, [open]);

  return dialog;
}
