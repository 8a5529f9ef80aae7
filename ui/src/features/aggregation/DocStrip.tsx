/** Documents as a horizontal strip of cards, each a document tree. */
import type { JsonDocument } from "../../api";
import type { Doc } from "../../lib/values";
import { DocumentListView } from "../documents";

const NO_ACTIONS = {};

export function DocStrip({ docs }: { docs: readonly JsonDocument[] }) {
  return (
    <div className="agg-strip" data-testid="doc-strip">
      <DocumentListView docs={docs as Doc[]} actions={NO_ACTIONS} />
    </div>
  );
}
