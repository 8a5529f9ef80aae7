/**
 * The dump pane: a database, or one collection with an optional filter,
 * written to a folder in the dump layout as a cancellable back-end job.
 */
import { useEffect, useRef, useState } from "react";

import type { DumpResult } from "../../api";
import { Button } from "../../components/Button";
import { QueryEditor } from "../../components/editor/QueryEditor";
import { Badge } from "../../components/EmptyState";
import { ErrorBox } from "../../components/ErrorBox";
import { Checkbox, LabelledField, SegmentedChoice } from "../../components/forms";
import { useTranslator } from "../../i18n";
import { formatBytes, formatNumber, NO_VALUE } from "../../lib/format";
import { newId } from "../../lib/ids";
import { openFileDialog } from "../../lib/platform";
import { type ShownFailure, shownText } from "../../lib/shownFailure";
import { readStored, writeStored } from "../../lib/storage";
import { useAppStore } from "../../state/app";
import { JobProgressBar, useJobRun } from "../transfer";
import type { ToolsApi } from "./api";
import { CollectionSelect, DatabaseSelect, useCollections } from "./choices";
import { toolsMessages } from "./messages";
import { type DumpForm, dumpLayout, dumpReady, dumpRequest, type Preset, presetApplies } from "./model";

export const DUMP_DIR_KEY = "msgt.tools.dumpDir";
export const GZIP_KEY = "msgt.tools.gzip";

/** A stored value of the wrong type counts as absent. */
export function storedText(key: string): string {
  const value: unknown = readStored<unknown>(key, "");
  return typeof value === "string" ? value : "";
}

interface PaneProps {
  api: ToolsApi;
  connId: string;
  databases: string[];
  preset: Preset;
}

export function DumpPane({ api, connId, databases, preset }: PaneProps) {
  const t = useTranslator(toolsMessages);
  const toast = useAppStore((s) => s.toast);
  const [jobId] = useState(newId);
  const job = useJobRun(jobId);
  const progress = job.progress;
  const [form, setForm] = useState<DumpForm>(() => ({
    scope: "db",
    db: "",
    coll: "",
    filter: "{}",
    outDir: storedText(DUMP_DIR_KEY),
    gzip: readStored<unknown>(GZIP_KEY, false) === true,
  }));
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<ShownFailure>(null);
  const [result, setResult] = useState<DumpResult | null>(null);
  const collections = useCollections(api, connId, form.db);
  const busy = useRef(false);
  const mounted = useRef(true);
  useEffect(
    () => () => {
      mounted.current = false;
    },
    [],
  );

  useEffect(() => {
    if (busy.current || !presetApplies(preset, "dump")) return;
    const coll = preset.coll ?? "";
    setForm((f) => ({
      ...f,
      db: preset.db !== undefined && preset.db !== "" ? preset.db : f.db,
      coll,
      scope: coll !== "" ? "coll" : "db",
      filter: "{}",
    }));
    setResult(null);
    setError(null);
    // Only a new opening of the tab is a new preset.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [preset.nonce]);

  const update = (fields: Partial<DumpForm>) => setForm((f) => ({ ...f, ...fields }));
  const ready = dumpReady(form);

  const chooseFolder = async () => {
    try {
      const folder = await openFileDialog({
        directory: true,
        multiple: false,
        ...(form.outDir !== "" ? { defaultPath: form.outDir } : {}),
      });
      if (folder === null) return;
      update({ outDir: folder });
      writeStored(DUMP_DIR_KEY, folder);
    } catch (failure) {
      setError({ failure });
    }
  };

  const run = async () => {
    if (!ready || busy.current) return;
    busy.current = true;
    job.start();
    setRunning(true);
    setError(null);
    setResult(null);
    try {
      const done = await api.dump(dumpRequest(connId, jobId, form));
      if (!mounted.current) return;
      setResult(done);
      toast(
        "success",
        t("tools.dump.done", { n: done.totalDocs, count: formatNumber(done.totalDocs), path: done.path }),
      );
    } catch (failure) {
      if (mounted.current) setError({ failure });
    } finally {
      busy.current = false;
      if (mounted.current) {
        setRunning(false);
        job.end();
      }
    }
  };

  return (
    <section className="tools-pane" aria-label={t("tools.dump")} data-testid="tools-dump">
      <h3 className="tools-pane-title">
        {t("tools.dump")} <span className="muted">{t("tools.dump.desc")}</span>
      </h3>
      {/* The choices are locked while the dump runs: what runs is what was chosen. */}
      <fieldset className="tools-lock" disabled={running}>
        <LabelledField label={t("tools.scope")} group>
          <SegmentedChoice
            value={form.scope}
            options={[
              { value: "db", label: t("tools.scope.db") },
              { value: "coll", label: t("tools.scope.coll") },
            ]}
            onChange={(scope) => update({ scope })}
          />
        </LabelledField>
        <LabelledField label={t("tools.database")}>
          <DatabaseSelect
            label={t("tools.database")}
            names={databases}
            value={form.db}
            onChange={(db) => update({ db, coll: "" })}
          />
        </LabelledField>
        {form.scope === "coll" && (
          <>
            <LabelledField label={t("tools.collection")}>
              <CollectionSelect
                label={t("tools.collection")}
                collections={collections}
                db={form.db}
                value={form.coll}
                onChange={(coll) => update({ coll })}
              />
            </LabelledField>
            <LabelledField label={t("tools.filter")} hint={t("tools.filterHint")}>
              <QueryEditor
                value={form.filter}
                onChange={(filter) => update({ filter })}
                onRun={() => void run()}
                readOnly={running}
                minHeight={60}
                maxHeight={200}
                lineNumbers={false}
                label={t("tools.filter")}
              />
            </LabelledField>
          </>
        )}
        <LabelledField
          label={t("tools.outDir")}
          hint={
            form.outDir !== "" && form.db !== ""
              ? t("tools.dump.layout", { path: dumpLayout(form.outDir, form.db) })
              : null
          }
        >
          <span className="tools-path-row">
            <input
              className="field-mono tools-path"
              readOnly
              value={form.outDir}
              placeholder={t("tools.noFolder")}
              aria-label={t("tools.outDir")}
            />
            <Button size="sm" label={t("tools.pickFolder")} disabled={running} onClick={() => void chooseFolder()} />
          </span>
        </LabelledField>
        <Checkbox
          checked={form.gzip}
          label={t("tools.gzip")}
          onChange={(gzip) => {
            update({ gzip });
            writeStored(GZIP_KEY, gzip);
          }}
        />
      </fieldset>
      <p className="muted tools-note">{t("tools.dump.viewsNote")}</p>
      <div className="tools-actions">
        {running ? (
          <Button
            variant="danger"
            label={job.cancelling ? t("tools.cancelling") : t("tools.dump.cancel")}
            disabled={job.cancelling}
            onClick={() => job.cancel(() => api.cancelJob(jobId))}
          />
        ) : (
          <Button variant="primary" label={t("tools.dump.run")} disabled={!ready} onClick={() => void run()} />
        )}
      </div>
      {/* After a failure the last record stays: it tells how far the dump got before it stopped. */}
      {(running || (error !== null && progress !== null)) && (
        <JobProgressBar progress={progress} label={t("tools.dump.progress")} />
      )}
      <ErrorBox text={shownText(error)} />
      {result !== null && <DumpResultPanel result={result} />}
    </section>
  );
}

function DumpResultPanel({ result }: { result: DumpResult }) {
  const t = useTranslator(toolsMessages);
  return (
    <div className="tools-result" data-testid="dump-result">
      <code className="selectable tools-result-path">{result.path}</code>
      <table className="tools-table">
        <thead>
          <tr>
            <th>{t("tools.col.collection")}</th>
            <th>{t("tools.col.kind")}</th>
            <th className="num">{t("tools.col.docs")}</th>
            <th className="num">{t("tools.col.size")}</th>
          </tr>
        </thead>
        <tbody>
          {result.collections.map((c) => {
            const view = c.kind === "view";
            return (
              <tr key={c.name}>
                <td className="mono">{c.name}</td>
                <td>{c.kind === "collection" ? c.kind : <Badge tone="info">{c.kind}</Badge>}</td>
                <td className="num">{view ? NO_VALUE : formatNumber(c.count)}</td>
                <td className="num">{view ? NO_VALUE : formatBytes(c.bytes)}</td>
              </tr>
            );
          })}
        </tbody>
      </table>
    </div>
  );
}
