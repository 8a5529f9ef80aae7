/**
 * The restore pane: inspects a dump root, a database folder or one file,
 * lets the user pick collections and map each to a target database and
 * collection, and restores them as a cancellable back-end job.
 */
import { useId } from "react";

import { Button, Spinner } from "../../components/Button";
import { Checkbox, LabelledField } from "../../components/forms";
import { JobFrame } from "../../components/JobFrame";
import { appErrorText, useTranslator } from "../../i18n";
import { shownText } from "../../lib/shownFailure";
import { appToolsFrame } from "./frame";
import { toolsMessages } from "./messages";
import { type PaneProps, useJobPane } from "./pane";
import { RestoreResultPanel, RestoreTable } from "./RestoreTable";
import { createRestoreStore } from "./store";

export function RestorePane({ api, connId, databases, preset, frame = appToolsFrame }: PaneProps) {
  const t = useTranslator(toolsMessages);
  const s = useJobPane(() => createRestoreStore(api, frame, connId), preset);
  const { source, inspecting, entries, rows, targetDb, dropFirst, restoreIndexes, running, progress, result } = s;
  const error = s.failure;
  const dbListId = useId();

  const selectedCount = rows.filter((r) => r.selected).length;
  const choose = (directory: boolean) => void s.choose(directory);

  return (
    <JobFrame
      title={t("tools.restore")}
      testId="tools-restore"
      layout={{ kind: "pane", description: t("tools.restore.desc") }}
      job={{
        running,
        cancelling: s.cancelling,
        startLabel: t("tools.restore.run", { n: selectedCount }),
        startVariant: dropFirst ? "danger" : "primary",
        startDisabled: selectedCount === 0,
        cancelLabel: t("tools.restore.cancel"),
        cancellingLabel: t("tools.cancelling"),
        onStart: () => void s.run(),
        onCancel: s.cancel,
        progress,
        progressLabel: t("tools.restore.progress"),
        failure: shownText(error),
      }}
      buttonShown={entries !== null}
      result={result !== null && <RestoreResultPanel result={result} errorText={appErrorText} />}
    >
      <LabelledField label={t("tools.restore.source")} hint={t("tools.restore.sourceHint")} group>
        <span className="tools-path-row">
          <input
            className="field-mono tools-path"
            readOnly
            value={source ?? ""}
            placeholder={t("tools.restore.noSource")}
            aria-label={t("tools.restore.source")}
          />
          <Button size="sm" label={t("tools.pickFolder")} disabled={running} onClick={() => choose(true)} />
          <Button size="sm" label={t("tools.pickFile")} disabled={running} onClick={() => choose(false)} />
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
                  onChange={(event) => s.setTargetDb(event.target.value)}
                />
                <Button size="sm" label={t("tools.restore.applyAll")} onClick={s.applyTargetDb} />
              </span>
            </LabelledField>
            <datalist id={dbListId}>
              {databases.map((name) => (
                <option key={name} value={name} />
              ))}
            </datalist>
            <RestoreTable entries={entries} rows={rows} onRows={s.setRows} dbListId={dbListId} />
            <div className="tools-checks">
              <span className={dropFirst ? "tools-danger" : undefined}>
                <Checkbox checked={dropFirst} onChange={s.setDropFirst} label={t("tools.restore.drop")} />
              </span>
              <Checkbox checked={restoreIndexes} onChange={s.setRestoreIndexes} label={t("tools.restore.indexes")} />
            </div>
          </fieldset>
        </>
      )}
    </JobFrame>
  );
}
