import "./shade.css";
import { holeRect } from "./hole";

const hole = document.getElementById("hole");
const rect = holeRect(new URLSearchParams(window.location.search).get("r"));
if (hole !== null && rect !== null) {
  hole.style.left = `${rect.left}px`;
  hole.style.top = `${rect.top}px`;
  hole.style.width = `${rect.width}px`;
  hole.style.height = `${rect.height}px`;
}
