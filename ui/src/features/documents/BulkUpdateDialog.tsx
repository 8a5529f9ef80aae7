/**
 * Applies one update to every document matching a filter. The count of
 * matching documents follows the filter 400 ms after its last change; the
 * count requests are numbered so that only the latest answer is shown.
 *
 * Update (the button or Ctrl+Enter) is always there to press: it reads the
 * update as the back end reads it at that moment, whatever was typed a key
 * before, and runs it, or says why not (a text that does not read, an
 * update whose operators are all empty). The count is not waited for.
 *
 * The update runs as a job: its bar counts the documents matched so far
 * against the count shown, and Stop (or closing the dialog) ends it after
 * the batch under way; what was updated before the stop stays updated.
 */
import { useEffect, useRef, useState } from "react";

import { isAppError, type JobProgress, type JsonDocument } from "../../api";
import type { Ns } from "../../api/navigator";
import { Button } from "../../components/Button";
import { QueryEditor } from "../../components/editor/QueryEditor";
import { ErrorBox } from "../../components/ErrorBox";
import { JobProgressBar } from "../../components/JobProgressBar";
import { Modal } from "../../components/Modal";
import { useAction } from "../../hooks/useAction";
import { useJobProgress } from "../../hooks/useJobProgress";
import { commonMessages, useTranslator } from "../../i18n";
import { formatNumber } from "../../lib/format";
import { newId } from "../../lib/ids";
import { useAppStore } from "../../state/app";
import { documentsApi } from "./api";
import { docsMessages } from "./messages";

export const UPDATE_TEXT = "{\n  $set: {\n    \n  }\n}";
const COUNT_DELAY_MS = 400;

/**
 * Whether an update, as read, changes something: each document (the update,
 * or a pipeline's stages) names operators only, and one operator at least is
 * not left empty, as the template's `$set: {}` is.
 */
export function updateChangesSomething(read: readonly JsonDocument[]): boolean {
  if (read.length === 0) return false;
  let changes = false;
  for (const doc of read) {
    const entries = Object.entries(doc);
    if (entries.length === 0 || !entries.every(([key]) => key.startsWith("$"))) return false;
    if (entries.some(([, value]) => !emptyDocument(value))) changes = true;
  }
  return changes;
}

function emptyDocument(value: unknown): boolean {
  return typeof value === "object" && value !== null && !Array.isArray(value) && Object.keys(value).length === 0;
}

/**
 * Whether the dialog itself says why an update does not run: nothing was
 * read, or only operators left empty. Any other update that changes nothing
 * (a field without an operator) goes to the back end, whose refusal says why.
 */
function plainlyEmpty(read: readonly JsonDocument[]): boolean {
  return (
    read.length === 0 ||
    read.every((doc) => {
      const entries = Object.entries(doc);
      return entries.every(([key, value]) => key.startsWith("$") && emptyDocument(value));
    })
  );
}

/** The count of the filter's documents: asked for, known, or refused. */
type Count = { state: "counting" } | { state: "known"; n: number } | { state: "refused" };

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
  const [count, setCount] = useState<Count>({ state: "counting" });
  // The last press found an update that changes nothing.
  const [unchanged, setUnchanged] = useState(false);
  const request = useRef(0);
  // A stop pressed while the update was being read: it is not sent.
  const stopRequested = useRef(false);
  const texts = useRef({ filter, update });
  texts.current = { filter, update };

  useEffect(() => {
    const number = ++request.current;
    // Until the answer for this text arrives the count is being taken.
    setCount({ state: "counting" });
    const timer = setTimeout(() => {
      documentsApi.count(ns, filter).then(
        (answer) => number === request.current && setCount({ state: "known", n: answer.count }),
        () => number === request.current && setCount({ state: "refused" }),
      );
    }, COUNT_DELAY_MS);
    return () => clearTimeout(timer);
  }, [filter, ns]);

  const countText = count.state === "known" ? formatNumber(count.n) : "";
  // Each run is a job of its own; its records are followed from the start.
  const [jobId, setJobId] = useState(newId);
  const progress = useJobProgress(jobId);
  const [stopping, setStopping] = useState(false);

  const apply = useAction(async () => {
    const toast = useAppStore.getState().toast;
    setUnchanged(false);
    stopRequested.current = false;
    // Read now, as the back end reads it: a refusal shows in the error box.
    const read = await documentsApi.parseUpdate(texts.current.update);
    if (!updateChangesSomething(read) && plainlyEmpty(read)) {
      setUnchanged(true);
      return;
    }
    if (stopRequested.current) {
      setStopping(false);
      return;
    }
    try {
      const answer = await documentsApi.updateMany(ns, texts.current.filter, texts.current.update, jobId);
      toast(
        "success",
        td("docs.bulkUpdate.done", {
          matched: formatNumber(answer.matched),
          modified: formatNumber(answer.modified),
        }),
      );
    } catch (failure) {
      if (!isAppError(failure) || failure.code !== "job.cancelled") throw failure;
      // The stop names what the batches before it did, which stays done.
      toast(
        "info",
        td("docs.bulkUpdate.stopped", {
          matched: formatNumber(Number(failure.params["matched"] ?? 0)),
          modified: formatNumber(Number(failure.params["modified"] ?? 0)),
        }),
      );
    } finally {
      setStopping(false);
      setJobId(newId());
    }
    onSuccess();
    onClose();
  });

  const run = async () => {
    if (!apply.busy) await apply.run();
  };
  const stop = () => {
    stopRequested.current = true;
    setStopping(true);
    documentsApi.cancelJob(jobId).catch(() => setStopping(false));
  };
  // While the update runs, closing the dialog stops it: nothing runs unseen.
  const close = apply.busy ? stop : onClose;
  const shown: JobProgress = {
    jobId,
    processed: progress?.processed ?? 0,
    total: progress?.total ?? (count.state === "known" ? count.n : null),
    failed: 0,
    waiting: progress?.waiting ?? null,
  };

  return (
    <Modal
      title={td("docs.bulkUpdate.title")}
      width={760}
      onClose={close}
      testId="bulk-update"
      footer={
        <>
          <span className="muted modal-footer-hint" data-testid="bulk-count">
            {count.state === "counting"
              ? td("docs.bulkUpdate.counting")
              : count.state === "refused"
                ? td("docs.bulkUpdate.invalidFilter")
                : td("docs.bulkUpdate.affects", { n: count.n, count: countText })}
          </span>
          {apply.busy ? (
            <Button
              variant="danger"
              label={stopping ? td("docs.bulkUpdate.stopping") : td("docs.bulkUpdate.stop")}
              disabled={stopping}
              onClick={stop}
            />
          ) : (
            <Button label={tc("common.cancel")} onClick={onClose} />
          )}
          <Button
            variant="primary"
            loading={apply.busy}
            label={td("docs.bulkUpdate.run", { count: countText }).trim()}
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
          autoFocus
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
      {apply.busy && <JobProgressBar progress={shown} label={td("docs.bulkUpdate.progress")} />}
      <ErrorBox text={apply.error !== "" ? apply.error : unchanged ? td("docs.bulkUpdate.changesNothing") : ""} />
    </Modal>
  );
}
