/**
 * Writes the whole collection, the current query's result or a pipeline's
 * result to a JSON, JSON Lines or CSV file, as a cancellable back-end job.
 */
import "./transfer.css";

import { useState } from "react";

import type { FindQuery } from "../../api";
import type { Ns } from "../../api/navigator";
import { Button, Spinner } from "../../components/Button";
import { ErrorBox } from "../../components/ErrorBox";
import { Checkbox, LabelledField, SegmentedChoice } from "../../components/forms";
import { Modal } from "../../components/Modal";
import { useAction } from "../../hooks/useAction";
import { commonMessages, useTranslator } from "../../i18n";
import { formatNumber } from "../../lib/format";
import { newId } from "../../lib/ids";
import { saveFileDialog } from "../../lib/platform";
import { useAppStore } from "../../state/app";
import { transferApi } from "./api";
import { importExportMessages } from "./messages";
import { JobProgressBar, useJobRun } from "./progress";
import { csvColumns, queryGiven } from "./transfer";

type Scope = "pipeline" | "query" | "all";
type Format = "json" | "jsonl" | "csv";

export interface ExportDialogProps {
  ns: Ns;
  query?: FindQuery | undefined;
  pipeline?: string | undefined;
  onClose: () => void;
}

export function ExportDialog({ ns, query, pipeline, onClose }: ExportDialogProps) {
  const t = useTranslator(importExportMessages);
  const tc = useTranslator(commonMessages);
  const toast = useAppStore((s) => s.toast);
  const [jobId] = useState(newId);
  const job = useJobRun(jobId);
  const progress = job.progress;
  const hasQuery = queryGiven(query);
  const [scope, setScope] = useState<Scope>(pipeline !== undefined ? "pipeline" : hasQuery ? "query" : "all");
  const [format, setFormat] = useState<Format>("json");
  const [ejson, setEjson] = useState("relaxed");
  const [columns, setColumns] = useState<string[] | null>(null);
  const [selected, setSelected] = useState<ReadonlySet<string>>(new Set());
  const [loadingColumns, setLoadingColumns] = useState(false);
  // Columns the export could not write; the dialog stays open to name them.
  const [dropped, setDropped] = useState<string[]>([]);
  const nsText = `${ns.db}.${ns.coll}`;

  const chooseFormat = (next: Format) => {
    setFormat(next);
    if (next !== "csv" || columns !== null || loadingColumns) return;
    setLoadingColumns(true);
    const filter = scope === "query" && query?.filter !== undefined && query.filter !== "" ? query.filter : undefined;
    transferApi
      .sampleSchema(ns, filter, 500)
      .then(
        (sample) => csvColumns(sample.fields),
        () => [],
      )
      .then((paths) => {
        setColumns(paths);
        setSelected(new Set(paths));
        setLoadingColumns(false);
      });
  };

  const exporting = useAction(async (path: string) => {
    job.start();
    setDropped([]);
    try {
      const fields =
        format === "csv" && columns !== null && columns.length > 0 ? columns.filter((c) => selected.has(c)) : undefined;
      const answer = await transferApi.exportCollection({
        connId: ns.connId,
        db: ns.db,
        coll: ns.coll,
        path,
        format,
        jobId,
        ejson,
        ...(scope === "query" && query !== undefined ? { query } : {}),
        ...(scope === "pipeline" && pipeline !== undefined ? { pipeline } : {}),
        ...(fields !== undefined ? { fields } : {}),
      });
      toast("success", t("ie.export.done", { n: answer.count, count: formatNumber(answer.count), path: answer.path }));
      if (answer.droppedColumns.length > 0) setDropped(answer.droppedColumns);
      else onClose();
    } finally {
      job.end();
    }
  });
  const running = exporting.busy;

  const run = async () => {
    const ext = format;
    const path = await saveFileDialog({
      defaultPath: `${ns.db}.${ns.coll}.${ext}`,
      filters: [{ name: ext.toUpperCase(), extensions: [ext] }],
    });
    if (path !== null) await exporting.run(path);
  };

  const noneSelected = format === "csv" && columns !== null && columns.length > 0 && selected.size === 0;

  return (
    <Modal
      title={t("ie.export.title", { ns: nsText })}
      width={620}
      testId="export-dialog"
      onClose={() => {
        if (!running) onClose();
      }}
      footer={
        running ? (
          <Button
            variant="danger"
            label={job.cancelling ? t("ie.cancelling") : t("ie.export.cancel")}
            disabled={job.cancelling}
            onClick={() => job.cancel(() => transferApi.cancelJob(jobId))}
          />
        ) : (
          <>
            <Button label={tc("common.close")} onClick={onClose} />
            <Button
              variant="primary"
              label={t("ie.export.run")}
              disabled={noneSelected || loadingColumns}
              onClick={() => void run()}
            />
          </>
        )
      }
    >
      <div className="ie-form">
        <fieldset className="ie-scope" disabled={running}>
          <legend className="labelled-field-label">{t("ie.export.what")}</legend>
          {pipeline !== undefined && (
            <label className="ie-radio">
              <input type="radio" checked={scope === "pipeline"} onChange={() => setScope("pipeline")} />
              {t("ie.export.scopePipeline")}
            </label>
          )}
          {hasQuery && (
            <label className="ie-radio">
              <input type="radio" checked={scope === "query"} onChange={() => setScope("query")} />
              {t("ie.export.scopeQuery")}
              <span className="muted ie-mono">{query?.filter}</span>
            </label>
          )}
          <label className="ie-radio">
            <input type="radio" checked={scope === "all"} onChange={() => setScope("all")} />
            {t("ie.export.scopeAll")}
          </label>
        </fieldset>
        {/* Every option is locked while the export runs: what runs is what was chosen. */}
        <fieldset className="ie-lock" disabled={running}>
          <LabelledField label={t("ie.format")} group>
            <SegmentedChoice
              value={format}
              onChange={chooseFormat}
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
                onChange={setEjson}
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
                    <Button
                      size="sm"
                      variant="ghost"
                      label={tc("common.all")}
                      onClick={() => setSelected(new Set(columns))}
                    />
                    <Button
                      size="sm"
                      variant="ghost"
                      label={tc("common.noneLower")}
                      onClick={() => setSelected(new Set())}
                    />
                  </div>
                  <div className="ie-columns">
                    {columns.map((path) => (
                      <Checkbox
                        key={path}
                        checked={selected.has(path)}
                        label={<span className="ie-mono">{path}</span>}
                        onChange={(on) => {
                          const next = new Set(selected);
                          if (on) next.add(path);
                          else next.delete(path);
                          setSelected(next);
                        }}
                      />
                    ))}
                  </div>
                </>
              )}
            </LabelledField>
          )}
        </fieldset>
        {running && <JobProgressBar progress={progress} label={t("ie.export.progress")} />}
        {dropped.length > 0 && (
          <div className="ie-result" data-testid="export-dropped" role="status">
            <p className="ie-warn">{t("ie.export.dropped")}</p>
            <p className="ie-mono">{dropped.join(", ")}</p>
          </div>
        )}
        <ErrorBox text={exporting.error} />
      </div>
    </Modal>
  );
}
