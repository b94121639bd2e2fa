// Short notices at the bottom of the page. Texts always go in as text, never as markup: they may carry
// decoded QR payloads or other native text.

export const TOAST_MS = 3000;

/** Shows a toast for 3 s; toasts do not replace each other. Answers the element. */
export function showToast(text: string, kind: "info" | "error" = "info", doc: Document = document): HTMLElement {
  const el = doc.createElement("div");
  el.className = kind === "error" ? "snip-toast is-error" : "snip-toast";
  el.setAttribute("role", "status");
  el.textContent = text;
  // Toasts already showing move up so several stay readable at once.
  const shown = doc.querySelectorAll<HTMLElement>(".snip-toast");
  shown.forEach((other) => {
    const lift = Number(other.dataset.lift ?? "0") + 1;
    other.dataset.lift = String(lift);
    other.style.bottom = `${96 + lift * 52}px`;
  });
  (doc.body ?? doc.documentElement).appendChild(el);
  (doc.defaultView ?? window).setTimeout(() => el.remove(), TOAST_MS);
  return el;
}
