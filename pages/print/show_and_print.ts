/**
 * Shows the image in a fresh element that takes the place of the current "shot" once it has loaded, then prints.
 * A fresh element always loads, so the same image printed twice prints twice. Answers true: the page took it.
 */
export function showAndPrint(doc: Document, pngDataUrl: string, print: () => void): true {
  const next = doc.createElement("img");
  next.alt = "screenshot";
  next.addEventListener(
    "load",
    () => {
      const current = doc.getElementById("shot");
      next.id = "shot";
      if (current) current.replaceWith(next);
      else doc.body.append(next);
      print();
    },
    { once: true },
  );
  next.src = pngDataUrl;
  return true;
}
