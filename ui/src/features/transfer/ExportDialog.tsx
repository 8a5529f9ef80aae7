/**
 * Writes the whole collection, the current query's result or a pipeline's
 * result to a JSON, JSON Lines or CSV file, as a cancellable back-end job.
 */
import "./transfer.css";

import { useState } from "react";

import type { FindQuery } from "../../api";
import type { Ns } from "../../api/navigator";
import { Button, Spinner } from "../../components/Button";
import { Checkbox, LabelledField, SegmentedChoice } from "../../components/forms";
import { JobFrame } from "../../components/JobFrame";
import { useJobEvents } from "../../hooks/useJobProgress";
import { commonMessages, failureText, useTranslator } from "../../i18n";
import { type TransferApi, transferApi } from "./api";
import { appTransferFrame } from "./frame";
import { importExportMessages } from "./messages";
import { createExportStore, noColumnChosen, type TransferFrame, useTransfer } from "./store";
import { queryGiven } from "./transfer";

export interface ExportDialogProps {
  ns: Ns;
  query?: FindQuery | undefined;
  pipeline?: string | undefined;
  onClose: () => void;
  api?: TransferApi;
  frame?: TransferFrame;
}

export function ExportDialog({
  ns,
  query,
  pipeline,
  onClose,
  api = transferApi,
  frame = appTransferFrame,
}: ExportDialogProps) {
  const t = useTranslator(importExportMessages);
  const tc = useTranslator(commonMessages);
  const [store] = useState(() => createExportStore(api, frame, { ns, query, pipeline }));
  const s = useTransfer(store, (state) => state);
  const { scope, format, ejson, columns, selected, loadingColumns, dropped, running, progress } = s;
  useJobEvents(s.progressed);
  const hasQuery = queryGiven(query);
  const nsText = `${ns.db}.${ns.coll}`;
  const noneSelected = noColumnChosen(s);

  const run = async () => {
    if (await store.getState().run()) onClose();
  };

  return (
    <JobFrame
      title={t("ie.export.title", { ns: nsText })}
      testId="export-dialog"
      layout={{ kind: "dialog", width: 620, closeLabel: tc("common.close"), onClose, bodyClassName: "ie-form" }}
      job={{
        running,
        cancelling: s.cancelling,
        startLabel: t("ie.export.run"),
        startDisabled: noneSelected || loadingColumns,
        cancelLabel: t("ie.export.cancel"),
        cancellingLabel: t("ie.cancelling"),
        onStart: () => void run(),
        onCancel: s.cancel,
        progress,
        progressLabel: t("ie.export.progress"),
        failure: s.failure === null ? "" : failureText(s.failure),
      }}
    >
      <fieldset className="ie-scope" disabled={running}>
        <legend className="labelled-field-label">{t("ie.export.what")}</legend>
        {pipeline !== undefined && (
          <label className="ie-radio">
            <input type="radio" checked={scope === "pipeline"} onChange={() => s.setScope("pipeline")} />
            {t("ie.export.scopePipeline")}
          </label>
        )}
        {hasQuery && (
          <label className="ie-radio">
            <input type="radio" checked={scope === "query"} onChange={() => s.setScope("query")} />
            {t("ie.export.scopeQuery")}
            <span className="muted ie-mono">{query?.filter}</span>
          </label>
        )}
        <label className="ie-radio">
          <input type="radio" checked={scope === "all"} onChange={() => s.setScope("all")} />
          {t("ie.export.scopeAll")}
        </label>
      </fieldset>
      {/* Every option is locked while the export runs: what runs is what was chosen. */}
      <fieldset className="ie-lock" disabled={running}>
        <LabelledField label={t("ie.format")} group>
          <SegmentedChoice
            value={format}
            onChange={s.chooseFormat}
            options={[
              { value: "json", label: "JSON (array)" },
              { value: "jsonl", label: "JSON Lines" },
              { value: "csv", label: "CSV" },
            ]}
          />
        </LabelledField>
        {format !== "csv" ? (
          <LabelledField label="Extended JSON" hint={t("ie.export.ejsonHint")} group>
            <SegmentedChoice
              value={ejson}
              onChange={s.setEjson}
              options={[
                { value: "relaxed", label: "Relaxed" },
                { value: "canonical", label: "Canonical" },
              ]}
            />
          </LabelledField>
        ) : (
          <LabelledField label={t("ie.export.columns")} group>
            {loadingColumns && <Spinner />}
            {columns !== null && columns.length === 0 && <p className="muted">{t("ie.export.columnsAuto")}</p>}
            {columns !== null && columns.length > 0 && (
              <>
                <div className="ie-column-actions">
                  <Button size="sm" variant="ghost" label={tc("common.all")} onClick={s.selectAll} />
                  <Button size="sm" variant="ghost" label={tc("common.noneLower")} onClick={s.selectNone} />
                </div>
                <div className="ie-columns">
                  {columns.map((path) => (
                    <Checkbox
                      key={path}
                      checked={selected.has(path)}
                      label={<span className="ie-mono">{path}</span>}
                      onChange={(on) => s.select(path, on)}
                    />
                  ))}
                </div>
              </>
            )}
          </LabelledField>
        )}
      </fieldset>
      {/* The columns the last export left out; cleared when the next one starts. */}
      {dropped.length > 0 && (
        <div className="ie-result" data-testid="export-dropped" role="status">
          <p className="ie-warn">{t("ie.export.dropped")}</p>
          <p className="ie-mono">{dropped.join(", ")}</p>
        </div>
      )}
    </JobFrame>
  );
}
