/**
 * Reads a JSON, JSON Lines, CSV or TSV file into a collection as a
 * cancellable back-end job, after a live preview with per-column types.
 */
import "./transfer.css";

import { useEffect, useState } from "react";

import type { Ns } from "../../api/navigator";
import { Button, Spinner } from "../../components/Button";
import { ErrorBox } from "../../components/ErrorBox";
import { Checkbox, LabelledField, SegmentedChoice } from "../../components/forms";
import { JobFrame } from "../../components/JobFrame";
import { useJobEvents } from "../../hooks/useJobProgress";
import { commonMessages, failureText, useTranslator } from "../../i18n";
import { formatNumber, NO_VALUE } from "../../lib/format";
import { inlineValueText } from "../../lib/values";
import { type TransferApi, transferApi } from "./api";
import { appTransferFrame } from "./frame";
import { importExportMessages } from "./messages";
import { createImportStore, type TransferFrame, useTransfer } from "./store";
import { COLUMN_TYPES, compactJson, stoppedAtLine, valueAtPath } from "./transfer";

export interface ImportDialogProps {
  ns: Ns;
  onClose: () => void;
  onDone: () => void;
  api?: TransferApi;
  frame?: TransferFrame;
}

// The documents a failed job says may still land (its error's "unknown").
function unknownLeft(failure: unknown): number {
  if (typeof failure !== "object" || failure === null) return 0;
  const params = (failure as { params?: Record<string, unknown> }).params;
  const n = Number(params?.unknown ?? 0);
  return Number.isFinite(n) ? n : 0;
}

export function ImportDialog({ ns, onClose, onDone, api = transferApi, frame = appTransferFrame }: ImportDialogProps) {
  const t = useTranslator(importExportMessages);
  const tc = useTranslator(commonMessages);
  const [store] = useState(() => createImportStore(api, frame, ns));
  const s = useTransfer(store, (state) => state);
  const { path, format, delimiter, ignoreEmpty, stopOnError, dropFirst, fieldTypes, preview, previewing } = s;
  const { result, running, progress } = s;
  const set = s.set;
  useJobEvents(s.progressed);
  useEffect(() => () => store.getState().dispose(), [store]);
  const nsText = `${ns.db}.${ns.coll}`;
  const previewError = s.previewFailure === null ? "" : failureText(s.previewFailure);
  // A failure after batches were sent whole and never answered says how
  // many documents may still land.
  const left = unknownLeft(s.runFailure);
  const runError =
    s.runFailure === null
      ? ""
      : left > 0
        ? `${failureText(s.runFailure)}. ${t("ie.import.unknownLeft", { n: left, count: formatNumber(left) })}`
        : failureText(s.runFailure);

  const run = async () => {
    if (await store.getState().run()) onDone();
  };

  const headers = preview?.headers ?? [];
  const stoppedAt = result !== null ? stoppedAtLine(result) : undefined;
  return (
    <JobFrame
      title={t("ie.import.title", { ns: nsText })}
      testId="import-dialog"
      layout={{
        kind: "dialog",
        width: 860,
        closeLabel: result !== null ? tc("common.close") : tc("common.cancel"),
        onClose,
        bodyClassName: "ie-form",
      }}
      job={{
        running,
        cancelling: s.cancelling,
        startLabel: t("ie.import.run"),
        startDisabled: path === null || previewError !== "",
        cancelLabel: t("ie.import.cancel"),
        cancellingLabel: t("ie.cancelling"),
        onStart: () => void run(),
        onCancel: s.cancel,
        progress,
        progressLabel: t("ie.import.progress"),
        failure: runError,
      }}
      buttonShown={running || result === null}
      result={
        result !== null && (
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
            {result.unknown > 0 && (
              <p className="ie-warn" data-testid="import-unknown">
                {t("ie.import.unknown", { n: result.unknown, count: formatNumber(result.unknown) })}
              </p>
            )}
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
        )
      }
    >
      <div className="ie-file">
        <Button label={t("ie.import.pick")} disabled={running} onClick={() => void s.pick()} />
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
                onChange={(next) => set({ format: next })}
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
                  onChange={(next) => set({ delimiter: next })}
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
              <Checkbox
                checked={ignoreEmpty}
                onChange={(on) => set({ ignoreEmpty: on })}
                label={t("ie.import.ignoreEmpty")}
              />
            )}
            <Checkbox
              checked={stopOnError}
              onChange={(on) => set({ stopOnError: on })}
              label={t("ie.import.stopOnError")}
            />
            <Checkbox
              checked={dropFirst}
              onChange={(on) => set({ dropFirst: on })}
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
                              onChange={(event) => set({ fieldTypes: { ...fieldTypes, [header]: event.target.value } })}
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
    </JobFrame>
  );
}
