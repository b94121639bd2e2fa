import { mountPlaceholder } from "../shared/placeholder";

mountPlaceholder("scroll-hud");
