import { placeholderText } from "./placeholder_text";

// Until a page's own code lands, its entry marks the document so tests can see it loaded.
export function mountPlaceholder(page: string): void {
  document.documentElement.dataset.page = page;
  const note = document.createElement("p");
  note.textContent = placeholderText(page);
  document.body.append(note);
}
