/**
 * The restore pane: inspects a dump root, a database folder or one file,
 * lets the user pick collections and map each to a target database and
 * collection, and restores them as a cancellable back-end job.
 */
import { useEffect, useId, useRef, useState } from "react";

import type { DumpFileEntry, DumpRestoreResult } from "../../api";
import { Button, Spinner } from "../../components/Button";
import { ErrorBox } from "../../components/ErrorBox";
import { Checkbox, LabelledField } from "../../components/forms";
import { appErrorText, nameChallenge, translator, useTranslator } from "../../i18n";
import { formatNumber } from "../../lib/format";
import { newId } from "../../lib/ids";
import { openFileDialog } from "../../lib/platform";
import { type ShownFailure, shownText } from "../../lib/shownFailure";
import { writeStored } from "../../lib/storage";
import { useAppStore } from "../../state/app";
import { JobProgressBar, useJobRun } from "../transfer";
import type { ToolsApi } from "./api";
import { DUMP_DIR_KEY, storedText } from "./DumpPane";
import { toolsMessages } from "./messages";
import {
  applyTargetDb,
  buildRows,
  dropGroups,
  folderOf,
  type Preset,
  presetApplies,
  restoreItems,
  type RestoreRow,
} from "./model";
import { RestoreResultPanel, RestoreTable } from "./RestoreTable";

export const RESTORE_DIR_KEY = "msgt.tools.restoreDir";

interface PaneProps {
  api: ToolsApi;
  connId: string;
  databases: string[];
  preset: Preset;
}

export function RestorePane({ api, connId, databases, preset }: PaneProps) {
  const t = useTranslator(toolsMessages);
  const toast = useAppStore((s) => s.toast);
  const confirm = useAppStore((s) => s.confirm);
  const refresh = useAppStore((s) => s.refresh);
  const [jobId] = useState(newId);
  const job = useJobRun(jobId);
  const progress = job.progress;
  const [remembered, setRemembered] = useState<{ db?: string; coll?: string }>({});
  const [source, setSource] = useState<string | null>(null);
  const [inspecting, setInspecting] = useState(false);
  const [entries, setEntries] = useState<DumpFileEntry[] | null>(null);
  const [rows, setRows] = useState<RestoreRow[]>([]);
  const [targetDb, setTargetDb] = useState("");
  const [dropFirst, setDropFirst] = useState(false);
  const [restoreIndexes, setRestoreIndexes] = useState(true);
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<ShownFailure>(null);
  const [result, setResult] = useState<DumpRestoreResult | null>(null);
  const dbListId = useId();
  const busy = useRef(false);
  const inspections = useRef(0);
  const mounted = useRef(true);
  useEffect(
    () => () => {
      mounted.current = false;
    },
    [],
  );

  useEffect(() => {
    if (busy.current || !presetApplies(preset, "restore")) return;
    const next = {
      ...(preset.db !== undefined && preset.db !== "" ? { db: preset.db } : {}),
      ...(preset.coll !== undefined && preset.coll !== "" ? { coll: preset.coll } : {}),
    };
    setRemembered(next);
    setTargetDb(next.db ?? "");
    setResult(null);
    setError(null);
    if (entries !== null) setRows(buildRows(entries, next));
    // Only a new opening of the tab is a new preset.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [preset.nonce]);

  const choose = async (directory: boolean) => {
    const start = storedText(RESTORE_DIR_KEY) || storedText(DUMP_DIR_KEY);
    let path: string | null;
    try {
      path = await openFileDialog({
        directory,
        multiple: false,
        ...(start !== "" ? { defaultPath: start } : {}),
        ...(directory ? {} : { filters: [{ name: "BSON", extensions: ["bson", "gz"] }] }),
      });
    } catch (failure) {
      setError({ failure });
      return;
    }
    if (path === null) return;
    writeStored(RESTORE_DIR_KEY, folderOf(path, directory));
    const mine = ++inspections.current;
    setSource(path);
    setInspecting(true);
    setError(null);
    setResult(null);
    setEntries(null);
    setRows([]);
    try {
      const found = await api.inspect(path);
      if (mine !== inspections.current || !mounted.current) return;
      setEntries(found);
      setRows(buildRows(found, remembered));
    } catch (failure) {
      if (mine === inspections.current && mounted.current) setError({ failure });
    } finally {
      if (mine === inspections.current && mounted.current) setInspecting(false);
    }
  };

  const selectedCount = rows.filter((r) => r.selected).length;

  const run = async () => {
    if (entries === null || busy.current) return;
    const items = restoreItems(entries, rows);
    if (items === null) {
      setError({ text: () => translator(toolsMessages)("tools.restore.missingTarget") });
      return;
    }
    if (items.length === 0) return;
    if (dropFirst) {
      for (const group of dropGroups(items)) {
        const only = items.length === 1 ? items[0] : undefined;
        const agreed = await confirm({
          title: t("tools.restore.dropTitle"),
          message: t("tools.restore.dropMessage", {
            list: group.items.map((i) => `• ${i.targetDb}.${i.targetColl}`).join("\n"),
          }),
          danger: true,
          confirmText: t("tools.restore.dropConfirm"),
          challenge: only !== undefined ? nameChallenge("coll", only.targetColl) : nameChallenge("db", group.db),
        });
        if (!agreed) return;
      }
    }
    busy.current = true;
    job.start();
    setRunning(true);
    setError(null);
    setResult(null);
    try {
      const done = await api.restore({ connId, items, dropFirst, restoreIndexes, jobId });
      if (!mounted.current) return;
      setResult(done);
      const count = formatNumber(done.inserted);
      if (done.cancelled) toast("info", t("tools.restore.cancelled", { count }));
      else if (done.failed > 0 || done.errors.length > 0)
        toast("error", t("tools.restore.doneWithErrors", { count, failed: formatNumber(done.failed) }));
      else toast("success", t("tools.restore.done", { n: done.inserted, count }));
    } catch (failure) {
      if (mounted.current) setError({ failure });
    } finally {
      busy.current = false;
      if (mounted.current) {
        setRunning(false);
        job.end();
      }
      refresh(connId);
    }
  };

  return (
    <section className="tools-pane" aria-label={t("tools.restore")} data-testid="tools-restore">
      <h3 className="tools-pane-title">
        {t("tools.restore")} <span className="muted">{t("tools.restore.desc")}</span>
      </h3>
      <LabelledField label={t("tools.restore.source")} hint={t("tools.restore.sourceHint")} group>
        <span className="tools-path-row">
          <input
            className="field-mono tools-path"
            readOnly
            value={source ?? ""}
            placeholder={t("tools.restore.noSource")}
            aria-label={t("tools.restore.source")}
          />
          <Button size="sm" label={t("tools.pickFolder")} disabled={running} onClick={() => void choose(true)} />
          <Button size="sm" label={t("tools.pickFile")} disabled={running} onClick={() => void choose(false)} />
        </span>
      </LabelledField>
      {inspecting && (
        <p className="muted tools-note">
          <Spinner size={14} /> {t("tools.restore.inspecting")}
        </p>
      )}
      {entries !== null && (
        <>
          {/* The choices are locked while the restore runs: what runs is what was chosen. */}
          <fieldset className="tools-lock" disabled={running}>
            <LabelledField label={t("tools.restore.targetDb")} hint={t("tools.restore.targetDbHint")} group>
              <span className="tools-path-row">
                <input
                  className="field"
                  list={dbListId}
                  value={targetDb}
                  aria-label={t("tools.restore.targetDb")}
                  onChange={(event) => setTargetDb(event.target.value)}
                />
                <Button
                  size="sm"
                  label={t("tools.restore.applyAll")}
                  onClick={() => setRows(applyTargetDb(rows, entries, targetDb))}
                />
              </span>
            </LabelledField>
            <datalist id={dbListId}>
              {databases.map((name) => (
                <option key={name} value={name} />
              ))}
            </datalist>
            <RestoreTable entries={entries} rows={rows} onRows={setRows} dbListId={dbListId} />
            <div className="tools-checks">
              <span className={dropFirst ? "tools-danger" : undefined}>
                <Checkbox checked={dropFirst} onChange={setDropFirst} label={t("tools.restore.drop")} />
              </span>
              <Checkbox checked={restoreIndexes} onChange={setRestoreIndexes} label={t("tools.restore.indexes")} />
            </div>
          </fieldset>
          <div className="tools-actions">
            {running ? (
              <Button
                variant="danger"
                label={job.cancelling ? t("tools.cancelling") : t("tools.restore.cancel")}
                disabled={job.cancelling}
                onClick={() => job.cancel(() => api.cancelJob(jobId))}
              />
            ) : (
              <Button
                variant={dropFirst ? "danger" : "primary"}
                label={t("tools.restore.run", { n: selectedCount })}
                disabled={selectedCount === 0}
                onClick={() => void run()}
              />
            )}
          </div>
        </>
      )}
      {running && <JobProgressBar progress={progress} label={t("tools.restore.progress")} />}
      <ErrorBox text={shownText(error)} />
      {result !== null && <RestoreResultPanel result={result} errorText={appErrorText} />}
    </section>
  );
}
