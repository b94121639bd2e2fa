import { mountPlaceholder } from "../shared/placeholder";

mountPlaceholder("settings");
