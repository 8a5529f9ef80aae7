/** The databases of the cluster view, sortable by name or size, each opening its database tab. */
import { useMemo, useState } from "react";

import type { ServerOverview } from "../../api";
import { IconButton, Spinner } from "../../components/Button";
import { ErrorBox } from "../../components/ErrorBox";
import { ArrowDownIcon, ArrowUpIcon, RefreshIcon } from "../../components/icons";
import { commonMessages, currentLocale, failureText, useTranslator } from "../../i18n";
import type { KeyOf } from "../../i18n/translator";
import { formatBytes, formatNumber } from "../../lib/format";
import { openableRow } from "../../lib/openableRow";
import { useAppStore } from "../../state/app";
import { clusterMessages } from "./messages";
import { dbSize, type DbSort, type DbSortKey, INITIAL_DB_SORT, nextDbSort, share, sortDatabases } from "./model";

const VALUE_COLUMNS: { key: Exclude<DbSortKey, "name">; label: KeyOf<typeof clusterMessages>; bytes: boolean }[] = [
  { key: "sizeOnDisk", label: "cluster.db.col.sizeOnDisk", bytes: true },
  { key: "dataSize", label: "cluster.db.col.dataSize", bytes: true },
  { key: "storageSize", label: "cluster.db.col.storageSize", bytes: true },
  { key: "indexSize", label: "cluster.db.col.indexSize", bytes: true },
  { key: "collections", label: "cluster.db.col.collections", bytes: false },
  { key: "objects", label: "cluster.db.col.objects", bytes: false },
];

interface Props {
  connId: string;
  overview: ServerOverview | null;
  error: string;
  loading: boolean;
  onRefresh: () => void;
}

export function DatabasesSection({ connId, overview, error, loading, onRefresh }: Props) {
  const t = useTranslator(clusterMessages);
  const tc = useTranslator(commonMessages);
  const openTab = useAppStore((s) => s.openTab);
  const [sort, setSort] = useState<DbSort>(INITIAL_DB_SORT);
  const databases = overview?.databases;
  const rows = useMemo(() => sortDatabases(databases ?? [], sort, currentLocale()), [databases, sort]);
  const total = overview?.totals.sizeOnDisk ?? 0;
  const value = (v: number | null, bytes: boolean) => (bytes ? formatBytes(v) : formatNumber(v));

  const header = (key: DbSortKey, label: string) => (
    <th key={key} aria-sort={sort.key === key ? (sort.descending ? "descending" : "ascending") : undefined}>
      <button
        type="button"
        className={sort.key === key ? "cluster-sort active" : "cluster-sort"}
        onClick={() => setSort(nextDbSort(sort, key))}
      >
        {label}
        {sort.key === key && (sort.descending ? <ArrowDownIcon size={12} /> : <ArrowUpIcon size={12} />)}
      </button>
    </th>
  );

  return (
    <section className="cluster-panel" data-testid="cluster-databases">
      <div className="cluster-panel-head">
        <h3>{t("cluster.db.title")}</h3>
        {overview && (
          <span className="muted">
            {t("cluster.db.summary", { n: overview.databases.length, size: formatBytes(total) })}
            {overview.fsUsedSize !== null &&
              overview.fsTotalSize !== null &&
              ` · ${t("cluster.db.fs", { used: formatBytes(overview.fsUsedSize), total: formatBytes(overview.fsTotalSize) })}`}
          </span>
        )}
        {loading && <Spinner size={14} />}
        <IconButton title={tc("common.refresh")} onClick={onRefresh} disabled={loading}>
          <RefreshIcon size={14} />
        </IconButton>
      </div>
      <ErrorBox text={error} />
      {overview?.databasesPartial && <p className="cluster-lag-warn">{t("cluster.db.partial")}</p>}
      {!overview && !error && (
        <div className="cluster-loading">
          <Spinner /> {t("cluster.db.loading")}
        </div>
      )}
      {overview && overview.databases.length === 0 && <p className="muted">{t("cluster.db.empty")}</p>}
      {overview && overview.databases.length > 0 && (
        <div className="cluster-scroll">
          <table className="cluster-table cluster-dbs cluster-fit">
            <thead>
              <tr>
                {header("name", t("cluster.db.col.name"))}
                <th>{t("cluster.db.col.share")}</th>
                {VALUE_COLUMNS.map((c) => header(c.key, t(c.label)))}
              </tr>
            </thead>
            <tbody>
              {rows.map((db) => {
                const part = share(db, total);
                return (
                  <tr
                    key={db.name}
                    title={
                      db.error
                        ? t("cluster.db.statsError", { error: failureText(db.error) })
                        : t("cluster.db.open", { db: db.name })
                    }
                    {...openableRow(() => openTab({ kind: "database", connId, db: db.name }))}
                  >
                    <td className={sort.key === "name" ? "mono cluster-sorted" : "mono"}>
                      {db.name}
                      {db.error && <span className="cluster-lag-warn"> dbStats ✕</span>}
                    </td>
                    <td>
                      <span className="cluster-bar">
                        {part > 0 && <span style={{ width: `${Math.max(part * 100, 0.5)}%` }} />}
                      </span>
                      {formatNumber(part * 100, 1)}%
                    </td>
                    {VALUE_COLUMNS.map((c) => (
                      <td key={c.key} className={sort.key === c.key ? "cluster-sorted" : ""}>
                        {value(c.key === "sizeOnDisk" ? dbSize(db) : db[c.key], c.bytes)}
                      </td>
                    ))}
                  </tr>
                );
              })}
            </tbody>
            <tfoot>
              <tr>
                <td>{t("cluster.db.total")}</td>
                <td />
                {VALUE_COLUMNS.map((c) => (
                  <td key={c.key}>{value(overview.totals[c.key], c.bytes)}</td>
                ))}
              </tr>
            </tfoot>
          </table>
        </div>
      )}
    </section>
  );
}
