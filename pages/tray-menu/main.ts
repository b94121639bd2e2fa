import { mountPlaceholder } from "../shared/placeholder";

mountPlaceholder("tray-menu");
