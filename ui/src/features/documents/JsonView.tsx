/**
 * The JSON view of a page of documents: the page as one read-only text in
 * shell syntax.
 */
import { useEffect, useMemo, useState } from "react";

import { QueryEditor } from "../../components/editor/QueryEditor";
import { whenFrameSpare } from "../../lib/spareFrame";
import { type Doc, shellListText } from "../../lib/values";

/** Documents whose text fills the first screen of the JSON view. */
const JSON_FIRST_DOCS = 40;
/** Documents added to the JSON view's text per task once its first screen is up. */
const JSON_CHUNK_DOCS = 80;

/** The documents' texts as they stand in the list's text, without its brackets. */
function listBody(docs: readonly Doc[]): string {
  return docs.length === 0 ? "" : shellListText(docs).slice(2, -2);
}

/**
 * The page as one read-only text. A long page shows the text of its first
 * documents at once; once the editor has painted them, the rest comes a few
 * documents per task, each added to the end of the text, so no frame waits
 * for the whole page.
 */
export function DocumentJsonView({ docs, active = true }: { docs: readonly Doc[]; active?: boolean }) {
  const [ready, setReady] = useState(false);
  const [grown, setGrown] = useState<{ docs: readonly Doc[]; count: number; body: string } | null>(null);
  const first = useMemo(() => listBody(docs.slice(0, JSON_FIRST_DOCS)), [docs]);
  const current =
    grown !== null && grown.docs === docs
      ? grown
      : { docs, count: Math.min(docs.length, JSON_FIRST_DOCS), body: first };
  const complete = current.count >= docs.length;
  useEffect(() => {
    if (!ready || !active || complete) return undefined;
    return whenFrameSpare(() => {
      const end = Math.min(docs.length, current.count + JSON_CHUNK_DOCS);
      const more = listBody(docs.slice(current.count, end));
      setGrown({ docs, count: end, body: `${current.body},\n${more}` });
    });
  }, [ready, active, complete, docs, current.count, current.body]);
  const text = docs.length === 0 ? "[]" : `[\n${current.body}\n]`;
  return (
    <div
      className="doc-json"
      data-testid="doc-json"
      hidden={!active}
      data-active={active ? "true" : "false"}
      data-complete={complete ? "true" : "false"}
    >
      <QueryEditor value={text} readOnly height="100%" label="JSON" wrap={false} onReady={() => setReady(true)} />
    </div>
  );
}
