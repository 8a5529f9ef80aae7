/**
 * Reads a JSON, JSON Lines, CSV or TSV file into a collection as a
 * cancellable back-end job, after a live preview with per-column types.
 */
import "./transfer.css";

import { useEffect, useRef, useState } from "react";

import type { ImportOptions, ImportPreview, ImportResult } from "../../api";
import type { Ns } from "../../api/navigator";
import { Button, Spinner } from "../../components/Button";
import { ErrorBox } from "../../components/ErrorBox";
import { Checkbox, LabelledField, SegmentedChoice } from "../../components/forms";
import { Modal } from "../../components/Modal";
import { commonMessages, failureText, nameChallenge, useTranslator } from "../../i18n";
import { formatNumber, NO_VALUE } from "../../lib/format";
import { newId } from "../../lib/ids";
import { openFileDialog } from "../../lib/platform";
import { inlineValueText } from "../../lib/values";
import { useAppStore } from "../../state/app";
import { transferApi } from "./api";
import { importExportMessages } from "./messages";
import { JobProgressBar, useJobRun } from "./progress";
import { COLUMN_TYPES, compactJson, formatOfPath, stoppedAtLine, valueAtPath } from "./transfer";

export const PREVIEW_WAIT_MS = 250;
const PREVIEW_LIMIT = 8;

export interface ImportDialogProps {
  ns: Ns;
  onClose: () => void;
  onDone: () => void;
}

export function ImportDialog({ ns, onClose, onDone }: ImportDialogProps) {
  const t = useTranslator(importExportMessages);
  const tc = useTranslator(commonMessages);
  const toast = useAppStore((s) => s.toast);
  const confirm = useAppStore((s) => s.confirm);
  const [jobId] = useState(newId);
  const job = useJobRun(jobId);
  const progress = job.progress;
  const [path, setPath] = useState<string | null>(null);
  const [format, setFormat] = useState<"json" | "csv">("json");
  const [delimiter, setDelimiter] = useState(",");
  const [ignoreEmpty, setIgnoreEmpty] = useState(true);
  const [stopOnError, setStopOnError] = useState(false);
  const [dropFirst, setDropFirst] = useState(false);
  const [fieldTypes, setFieldTypes] = useState<Record<string, string>>({});
  const [preview, setPreview] = useState<ImportPreview | null>(null);
  const [previewError, setPreviewError] = useState("");
  const [previewing, setPreviewing] = useState(false);
  const [result, setResult] = useState<ImportResult | null>(null);
  const [running, setRunning] = useState(false);
  const [runError, setRunError] = useState("");
  const previewNo = useRef(0);
  const nsText = `${ns.db}.${ns.coll}`;
  const options: ImportOptions = { format, delimiter, fieldTypes, ignoreEmpty };
  const optionsKey = JSON.stringify(options);

  useEffect(() => {
    if (path === null) return undefined;
    // Numbered like the document pages: only the latest preview may be shown.
    const number = ++previewNo.current;
    setPreviewing(true);
    setPreviewError("");
    const timer = setTimeout(() => {
      transferApi.previewImport(path, JSON.parse(optionsKey) as ImportOptions, PREVIEW_LIMIT).then(
        (answer) => {
          if (number !== previewNo.current) return;
          setPreview(answer);
          setPreviewing(false);
        },
        (failure: unknown) => {
          if (number !== previewNo.current) return;
          setPreview(null);
          setPreviewError(failureText(failure));
          setPreviewing(false);
        },
      );
    }, PREVIEW_WAIT_MS);
    return () => clearTimeout(timer);
  }, [path, optionsKey]);

  const pick = async () => {
    const chosen = await openFileDialog({
      multiple: false,
      filters: [
        { name: "JSON / CSV", extensions: ["json", "jsonl", "ndjson", "csv", "tsv", "txt"] },
        { name: t("ie.import.allFiles"), extensions: ["*"] },
      ],
    });
    if (chosen === null) return;
    const chosenFormat = formatOfPath(chosen);
    setPath(chosen);
    setFormat(chosenFormat.format);
    if (chosenFormat.delimiter !== undefined) setDelimiter(chosenFormat.delimiter);
    setFieldTypes({});
    setResult(null);
  };

  const run = async () => {
    if (path === null) return;
    if (dropFirst) {
      const ok = await confirm({
        title: t("ie.import.dropTitle"),
        message: t("ie.import.dropMessage", { ns: nsText }),
        danger: true,
        confirmText: t("ie.import.dropConfirm"),
        challenge: nameChallenge("coll", ns.coll),
      });
      if (!ok) return;
    }
    job.start();
    setRunning(true);
    setRunError("");
    try {
      const answer = await transferApi.importFile({
        connId: ns.connId,
        db: ns.db,
        coll: ns.coll,
        ...options,
        path,
        stopOnError,
        dropFirst,
        jobId,
      });
      setResult(answer);
      onDone();
      if (answer.failed === 0 && !answer.cancelled)
        toast("success", t("ie.import.done", { n: answer.inserted, count: formatNumber(answer.inserted) }));
    } catch (failure) {
      setRunError(failureText(failure));
    } finally {
      setRunning(false);
      job.end();
    }
  };

  const headers = preview?.headers ?? [];
  const stoppedAt = result !== null ? stoppedAtLine(result) : undefined;
  return (
    <Modal
      title={t("ie.import.title", { ns: nsText })}
      width={860}
      testId="import-dialog"
      onClose={() => {
        if (!running) onClose();
      }}
      footer={
        running ? (
          <Button
            variant="danger"
            label={job.cancelling ? t("ie.cancelling") : t("ie.import.cancel")}
            disabled={job.cancelling}
            onClick={() => job.cancel(() => transferApi.cancelJob(jobId))}
          />
        ) : (
          <>
            <Button label={result !== null ? tc("common.close") : tc("common.cancel")} onClick={onClose} />
            {result === null && (
              <Button
                variant="primary"
                label={t("ie.import.run")}
                disabled={path === null || previewError !== ""}
                onClick={() => void run()}
              />
            )}
          </>
        )
      }
    >
      <div className="ie-form">
        <div className="ie-file">
          <Button label={t("ie.import.pick")} disabled={running} onClick={() => void pick()} />
          <span className={path === null ? "muted" : "ie-mono ie-path"} title={path ?? undefined}>
            {path ?? t("ie.import.noFile")}
          </span>
        </div>
        {path !== null && result === null && (
          <fieldset className="ie-lock" disabled={running}>
            <div className="ie-options">
              <LabelledField label={t("ie.format")} group>
                <SegmentedChoice
                  value={format}
                  onChange={setFormat}
                  options={[
                    { value: "json", label: "JSON / JSONL" },
                    { value: "csv", label: "CSV / TSV" },
                  ]}
                />
              </LabelledField>
              {format === "csv" && (
                <LabelledField label={t("ie.import.delimiter")} group>
                  <SegmentedChoice
                    value={delimiter}
                    onChange={setDelimiter}
                    options={[
                      { value: ",", label: t("ie.import.comma") },
                      { value: ";", label: t("ie.import.semicolon") },
                      { value: "\t", label: t("ie.import.tab") },
                      { value: "|", label: t("ie.import.pipe") },
                    ]}
                  />
                </LabelledField>
              )}
            </div>
            <div className="ie-checks">
              {format === "csv" && (
                <Checkbox checked={ignoreEmpty} onChange={setIgnoreEmpty} label={t("ie.import.ignoreEmpty")} />
              )}
              <Checkbox checked={stopOnError} onChange={setStopOnError} label={t("ie.import.stopOnError")} />
              <Checkbox
                checked={dropFirst}
                onChange={setDropFirst}
                label={<span className={dropFirst ? "ie-danger" : undefined}>{t("ie.import.dropFirst")}</span>}
              />
            </div>
            <div className="ie-preview" data-testid="import-preview" aria-busy={previewing}>
              <div className="labelled-field-label ie-preview-label">
                {t("ie.import.preview")} {previewing && <Spinner size={12} />}
              </div>
              {/* The preview's room is kept while it loads: the buttons below stay where the pointer aims. */}
              <div className="ie-preview-body">
                <ErrorBox text={previewError} />
                <ErrorBox text={(preview?.errors ?? []).map(failureText).join("\n")} />
                {preview !== null && headers.length > 0 && (
                  <div className="ie-table-wrap">
                    <table className="ie-table">
                      <thead>
                        <tr>
                          {headers.map((header) => (
                            <th key={header}>
                              <div className="ie-mono">{header}</div>
                              <select
                                className="field ie-type"
                                aria-label={header}
                                value={fieldTypes[header] ?? "auto"}
                                onChange={(event) => setFieldTypes({ ...fieldTypes, [header]: event.target.value })}
                              >
                                {COLUMN_TYPES.map((type) => (
                                  <option key={type} value={type}>
                                    {type}
                                  </option>
                                ))}
                              </select>
                            </th>
                          ))}
                        </tr>
                      </thead>
                      <tbody>
                        {preview.docs.map((doc, row) => (
                          <tr key={row}>
                            {headers.map((header) => {
                              const value = valueAtPath(doc, header);
                              return (
                                <td key={header} className="ie-mono">
                                  {value === undefined ? (
                                    <span className="muted">{NO_VALUE}</span>
                                  ) : (
                                    inlineValueText(value)
                                  )}
                                </td>
                              );
                            })}
                          </tr>
                        ))}
                      </tbody>
                    </table>
                  </div>
                )}
                {preview !== null && headers.length === 0 && (
                  <pre className="ie-json">{preview.docs.map(compactJson).join("\n")}</pre>
                )}
              </div>
            </div>
          </fieldset>
        )}
        {running && <JobProgressBar progress={progress} label={t("ie.import.progress")} />}
        <ErrorBox text={runError} />
        {result !== null && (
          <div className="ie-result" data-testid="import-result">
            <p>
              <span className="ie-accent">{formatNumber(result.inserted)}</span>{" "}
              {t("ie.import.inserted", { n: result.inserted })}
              {result.failed > 0 && (
                <>
                  , <span className="ie-danger">{formatNumber(result.failed)}</span> {t("ie.import.failed")}
                </>
              )}
            </p>
            {result.cancelled && <p className="ie-warn">{t("ie.import.cancelled")}</p>}
            {stoppedAt !== undefined && (
              <p className="ie-warn" data-testid="import-stopped">
                {t("ie.import.stoppedAt", { line: formatNumber(stoppedAt) })}
              </p>
            )}
            {result.errors.map((error, index) => (
              <p key={index} className="ie-danger">
                {failureText(error)}
              </p>
            ))}
          </div>
        )}
      </div>
    </Modal>
  );
}
