/**
 * Applies one update to every document matching a filter. The count of
 * matching documents follows the filter 400 ms after its last change; the
 * count requests are numbered so that only the latest answer is shown.
 */
import { useEffect, useRef, useState } from "react";

import type { Ns } from "../../api/navigator";
import { Button } from "../../components/Button";
import { QueryEditor } from "../../components/editor/QueryEditor";
import { ErrorBox } from "../../components/ErrorBox";
import { Modal } from "../../components/Modal";
import { useAction } from "../../hooks/useAction";
import { commonMessages, useTranslator } from "../../i18n";
import { formatNumber } from "../../lib/format";
import { useAppStore } from "../../state/app";
import { documentsApi } from "./api";
import { docsMessages } from "./messages";

export const UPDATE_TEXT = "{\n  $set: {\n    \n  }\n}";
const COUNT_DELAY_MS = 400;

export interface BulkUpdateDialogProps {
  ns: Ns;
  filter: string;
  onClose: () => void;
  onSuccess: () => void;
}

export function BulkUpdateDialog({ ns, filter: given, onClose, onSuccess }: BulkUpdateDialogProps) {
  const td = useTranslator(docsMessages);
  const tc = useTranslator(commonMessages);
  const [filter, setFilter] = useState(given !== "" ? given : "{}");
  const [update, setUpdate] = useState(UPDATE_TEXT);
  const [count, setCount] = useState<number | null>(null);
  const request = useRef(0);
  const texts = useRef({ filter, update });
  texts.current = { filter, update };

  useEffect(() => {
    const number = ++request.current;
    // Until the answer for this text arrives the count is unknown.
    setCount(null);
    const timer = setTimeout(() => {
      documentsApi.count(ns, filter).then(
        (answer) => number === request.current && setCount(answer.count),
        () => number === request.current && setCount(null),
      );
    }, COUNT_DELAY_MS);
    return () => clearTimeout(timer);
  }, [filter, ns]);

  const apply = useAction(async () => {
    const answer = await documentsApi.updateMany(ns, texts.current.filter, texts.current.update);
    useAppStore.getState().toast(
      "success",
      td("docs.bulkUpdate.done", {
        matched: formatNumber(answer.matched),
        modified: formatNumber(answer.modified),
      }),
    );
    onSuccess();
    onClose();
  });

  const run = async () => {
    if (!apply.busy) await apply.run();
  };

  return (
    <Modal
      title={td("docs.bulkUpdate.title")}
      width={760}
      onClose={onClose}
      testId="bulk-update"
      footer={
        <>
          <span className="muted modal-footer-hint" data-testid="bulk-count">
            {count === null
              ? td("docs.bulkUpdate.invalidFilter")
              : td("docs.bulkUpdate.affects", { n: count, count: formatNumber(count) })}
          </span>
          <Button label={tc("common.cancel")} onClick={onClose} />
          <Button
            variant="primary"
            loading={apply.busy}
            label={td("docs.bulkUpdate.run", { count: count === null ? "" : formatNumber(count) }).trim()}
            onClick={() => void run()}
          />
        </>
      }
    >
      <div className="labelled-field">
        <span className="labelled-field-label">{td("docs.bulkUpdate.filter")}</span>
        <QueryEditor
          value={filter}
          onChange={setFilter}
          minHeight={40}
          maxHeight={160}
          lineNumbers={false}
          label={td("docs.bulkUpdate.filter")}
          testId="bulk-filter"
        />
      </div>
      <div className="labelled-field">
        <span className="labelled-field-label">{td("docs.bulkUpdate.update")}</span>
        <span className="labelled-field-hint">{td("docs.bulkUpdate.updateHint")}</span>
        <QueryEditor
          value={update}
          onChange={setUpdate}
          onRun={() => void run()}
          minHeight={140}
          maxHeight={320}
          label={td("docs.bulkUpdate.update")}
          testId="bulk-update-text"
        />
      </div>
      <ErrorBox text={apply.error} />
    </Modal>
  );
}
