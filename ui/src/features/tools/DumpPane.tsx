/**
 * The dump pane: a database, or one collection with an optional filter,
 * written to a folder in the dump layout as a cancellable back-end job.
 */
import type { DumpResult } from "../../api";
import { Button } from "../../components/Button";
import { QueryEditor } from "../../components/editor/QueryEditor";
import { Badge } from "../../components/EmptyState";
import { Checkbox, LabelledField, SegmentedChoice } from "../../components/forms";
import { JobFrame } from "../../components/JobFrame";
import { useTranslator } from "../../i18n";
import { formatBytes, formatNumber, NO_VALUE } from "../../lib/format";
import { shownText } from "../../lib/shownFailure";
import { CollectionSelect, DatabaseSelect, useCollections } from "./choices";
import { appToolsFrame } from "./frame";
import { toolsMessages } from "./messages";
import { dumpLayout, dumpReady } from "./model";
import { type PaneProps, useJobPane } from "./pane";
import { createDumpStore } from "./store";

export function DumpPane({ api, connId, databases, preset, frame = appToolsFrame }: PaneProps) {
  const t = useTranslator(toolsMessages);
  const s = useJobPane(() => createDumpStore(api, frame, connId), preset);
  const { form, running, progress, result, update } = s;
  const error = s.failure;
  const collections = useCollections(api, connId, form.db);

  const ready = dumpReady(form);
  const run = () => void s.run();

  return (
    <JobFrame
      title={t("tools.dump")}
      testId="tools-dump"
      layout={{ kind: "pane", description: t("tools.dump.desc") }}
      job={{
        running,
        cancelling: s.cancelling,
        startLabel: t("tools.dump.run"),
        startDisabled: !ready,
        cancelLabel: t("tools.dump.cancel"),
        cancellingLabel: t("tools.cancelling"),
        onStart: run,
        onCancel: s.cancel,
        progress,
        progressLabel: t("tools.dump.progress"),
        // After a failure the last record stays: it tells how far the dump got before it stopped.
        progressShown: running || (error !== null && progress !== null),
        failure: shownText(error),
      }}
      result={result !== null && <DumpResultPanel result={result} />}
    >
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
                onRun={run}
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
            <Button size="sm" label={t("tools.pickFolder")} disabled={running} onClick={() => void s.chooseFolder()} />
          </span>
        </LabelledField>
        <Checkbox checked={form.gzip} label={t("tools.gzip")} onChange={s.setGzip} />
      </fieldset>
      <p className="muted tools-note">{t("tools.dump.viewsNote")}</p>
    </JobFrame>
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
