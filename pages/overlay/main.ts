import { mountPlaceholder } from "../shared/placeholder";

mountPlaceholder("overlay");
