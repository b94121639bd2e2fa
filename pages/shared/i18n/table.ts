import type { en } from "./en";

/** One row of the overlay's shortcut list: key names stay as they are, the action is translated. */
export interface HintRow {
  keys: string;
  action: string;
}

/** The shape every language's table has: the same groups and keys as the English one. */
export type CatalogueTable = typeof en;
