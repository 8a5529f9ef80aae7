/** Records the connect screen's tests build their back-end answers from. */
import type { SavedConnection } from "../../api";

/** A saved connection; `fields` replace the defaults. */
export function savedRecord(fields: Partial<SavedConnection> = {}): SavedConnection {
  return { id: "s1", name: "Prod", uri: "mongodb://app@a:1/", color: null, favorite: false, lastUsed: null, ...fields };
}
