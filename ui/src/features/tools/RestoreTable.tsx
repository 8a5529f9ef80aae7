/** The restore pane's table of inspected collections with their targets, and the table of a finished restore. */
import type { AppError, DumpFileEntry, DumpRestoreResult } from "../../api";
import { Badge } from "../../components/EmptyState";
import { ErrorBox } from "../../components/ErrorBox";
import { appErrorText, useLang, useTranslator } from "../../i18n";
import { formatBytes, formatNumber, NO_VALUE } from "../../lib/format";
import { toolsMessages } from "./messages";
import type { RestoreRow } from "./model";

interface RestoreTableProps {
  entries: readonly DumpFileEntry[];
  rows: readonly RestoreRow[];
  onRows: (rows: RestoreRow[]) => void;
  dbListId: string;
}

/** Problems that make an entry unrestorable: its file is skipped. */
const SKIPPED = new Set(["tools.badName", "tools.outsideFolder"]);

export function RestoreTable({ entries, rows, onRows, dbListId }: RestoreTableProps) {
  const t = useTranslator(toolsMessages);
  useLang();
  const unfinished = entries.some((entry) => entry.unfinished);
  const selected = rows.filter((r) => r.selected).length;
  const all = rows.length > 0 && selected === rows.length;
  const change = (index: number, fields: Partial<RestoreRow>) =>
    onRows(rows.map((row, i) => (i === index ? { ...row, ...fields } : row)));

  return (
    <div className="tools-entries" data-testid="restore-entries">
      <div className="tools-entries-head">
        <label className="checkbox">
          <input
            type="checkbox"
            checked={all}
            onChange={(event) => onRows(rows.map((row) => ({ ...row, selected: event.target.checked })))}
          />
          <span>{t("tools.restore.entries")}</span>
        </label>
        <span className="muted">{t("tools.restore.selected", { n: selected, total: rows.length })}</span>
      </div>
      {unfinished && (
        <p className="tools-note tools-danger" role="alert" data-testid="restore-unfinished">
          {appErrorText({ code: "tools.dumpUnfinished", params: {} })}
        </p>
      )}
      {entries.length === 0 ? (
        <p className="muted tools-note">{t("tools.restore.noEntries")}</p>
      ) : (
        <table className="tools-table">
          <thead>
            <tr>
              <th aria-label={t("tools.restore.entries")} />
              <th>{t("tools.restore.from")}</th>
              <th className="num">{t("tools.col.size")}</th>
              <th>{t("tools.restore.to")}</th>
            </tr>
          </thead>
          <tbody>
            {entries.map((entry, index) => {
              const row = rows[index];
              if (row === undefined) return null;
              const source = `${entry.sourceDb}.${entry.sourceColl}`;
              const skipped = entry.problem !== null && SKIPPED.has(entry.problem);
              return (
                <tr key={`${source}#${index}`} className={row.selected ? undefined : "tools-row-off"}>
                  <td>
                    <input
                      type="checkbox"
                      aria-label={source}
                      checked={row.selected && !skipped}
                      disabled={skipped}
                      onChange={(event) => change(index, { selected: event.target.checked })}
                    />
                  </td>
                  <td>
                    <span className="mono">{source}</span>
                    {entry.isView && <Badge tone="info">{t("tools.badge.view")}</Badge>}
                    {entry.buckets && <Badge tone="info">{t("tools.badge.timeseries")}</Badge>}
                    {entry.gzip && <Badge>gzip</Badge>}
                    {!entry.hasMetadata && <Badge tone="warn">{t("tools.badge.noMeta")}</Badge>}
                    {entry.problem !== null && (
                      // A sentence, written as it comes: collection names are case-sensitive.
                      <span
                        className={`tools-problem ${skipped ? "tools-problem-danger" : "tools-problem-warn"}`}
                        data-testid="restore-problem"
                      >
                        {appErrorText({ code: entry.problem, params: { ns: source } })}
                      </span>
                    )}
                  </td>
                  <td className="num">{entry.file === null ? NO_VALUE : formatBytes(entry.size)}</td>
                  <td>
                    <span className="tools-target">
                      <input
                        className="field"
                        list={dbListId}
                        aria-label={`${t("tools.database")} · ${source}`}
                        value={row.targetDb}
                        disabled={!row.selected}
                        onChange={(event) => change(index, { targetDb: event.target.value })}
                      />
                      <span className="muted">.</span>
                      <input
                        className="field"
                        aria-label={`${t("tools.collection")} · ${source}`}
                        value={row.targetColl}
                        disabled={!row.selected}
                        onChange={(event) => change(index, { targetColl: event.target.value })}
                      />
                    </span>
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      )}
    </div>
  );
}

interface ResultProps {
  result: DumpRestoreResult;
  errorText: (error: AppError) => string;
}

export function RestoreResultPanel({ result, errorText }: ResultProps) {
  const t = useTranslator(toolsMessages);
  return (
    <div className="tools-result" data-testid="restore-result">
      <table className="tools-table">
        <thead>
          <tr>
            <th>{t("tools.col.collection")}</th>
            <th className="num">{t("tools.col.docs")}</th>
            <th className="num">{t("tools.col.failed")}</th>
            <th className="num">{t("tools.col.indexes")}</th>
          </tr>
        </thead>
        <tbody>
          {result.collections.map((c, index) => (
            <tr key={`${c.targetDb}.${c.targetColl}#${index}`}>
              <td>
                <span className="mono">
                  {c.targetDb}.{c.targetColl}
                </span>
                {c.isView && <Badge tone="info">{t("tools.badge.view")}</Badge>}
              </td>
              <td className="num">{c.isView ? NO_VALUE : formatNumber(c.inserted)}</td>
              <td className={c.failed > 0 && !c.isView ? "num tools-danger" : "num"}>
                {c.isView ? NO_VALUE : formatNumber(c.failed)}
              </td>
              <td className="num">{c.isView ? NO_VALUE : formatNumber(c.indexes)}</td>
            </tr>
          ))}
        </tbody>
      </table>
      {result.errors.length > 0 && (
        <div className="tools-errors">
          <span className="labelled-field-label">
            {t("tools.restore.errors")} ({formatNumber(result.errors.length)})
          </span>
          <div className="tools-error-list">
            {result.errors.map((error, index) => (
              <ErrorBox key={index} text={errorText(error)} />
            ))}
          </div>
        </div>
      )}
    </div>
  );
}
