import { mountPlaceholder } from "../shared/placeholder";

mountPlaceholder("pin-host");
