/**
 * A database's tab: its statistics, and its collections as a sortable grid
 * or as cards, with the statistics of each collection fetched eight at a
 * time (store.ts). Reloads on the connection's refresh counter.
 */
import "./database.css";

import { useEffect, useMemo, useState } from "react";

import type { CollectionInfo } from "../../api";
import { navigatorApi } from "../../api/navigator";
import { Button, IconButton, Spinner } from "../../components/Button";
import { Badge, EmptyState } from "../../components/EmptyState";
import { ErrorBox } from "../../components/ErrorBox";
import { SegmentedChoice } from "../../components/forms";
import {
  ArrowDownIcon,
  ArrowUpIcon,
  GridIcon,
  ListIcon,
  PlusIcon,
  RefreshIcon,
  SearchIcon,
  TrashIcon,
} from "../../components/icons";
import { usePublish } from "../../hooks/usePublish";
import { commonMessages, currentLocale, failureText, useLang, useTranslator } from "../../i18n";
import { formatBytes, formatNumber } from "../../lib/format";
import { type Tab, useAppStore } from "../../state/app";
import { dropCollection } from "../navigator";
import { CreateDialog } from "../navigator";
import { CollectionIcon } from "../navigator";
import { navigatorMessages } from "../navigator/messages";
import {
  filterCollections,
  nextSort,
  sortCollections,
  type SortKey,
  type SortState,
  STAT_COLUMNS,
  type StatColumn,
  type StatsMap,
} from "./collections";
import { databaseMessages } from "./messages";
import { createDatabaseStore, DatabaseStoreContext, useDatabase, useDatabaseActions } from "./store";

export function DatabaseView({ tab }: { tab: Tab }) {
  const [store] = useState(() => createDatabaseStore(navigatorApi, tab.connId, tab.db ?? ""));
  const refreshKey = useAppStore((s) => s.refreshKeys[tab.connId] ?? 0);
  useEffect(() => {
    void store.getState().load();
    return () => store.getState().stop();
  }, [store, refreshKey]);
  return (
    <DatabaseStoreContext.Provider value={store}>
      <DatabaseBody tab={tab} />
    </DatabaseStoreContext.Provider>
  );
}

function DatabaseBody({ tab }: { tab: Tab }) {
  const t = useTranslator(databaseMessages);
  const tn = useTranslator(navigatorMessages);
  const tc = useTranslator(commonMessages);
  const connId = tab.connId;
  const db = tab.db ?? "";
  const refresh = useAppStore((s) => s.refresh);
  const openTab = useAppStore((s) => s.openTab);
  const actions = useDatabaseActions();
  const list = useDatabase((s) => s.list);
  const stats = useDatabase((s) => s.stats);
  const dbStats = useDatabase((s) => s.dbStats);
  const layout = useDatabase((s) => s.layout);
  const sort = useDatabase((s) => s.sort);
  const filter = useDatabase((s) => s.filter);
  const failure = useDatabase((s) => s.failure);
  // Drawn from the failure on every render, so a language switch reaches it.
  useLang();
  const error = failure === null ? "" : failureText(failure.failure);
  const [creating, setCreating] = useState(false);

  const shown = useMemo(
    () => (list === null ? [] : sortCollections(filterCollections(list, filter), stats, sort, currentLocale())),
    [list, filter, stats, sort],
  );

  usePublish(tab.id, "database", {
    stats: dbStats ?? undefined,
    collections: list?.map((entry) => {
      const value = stats[entry.name];
      if (value === undefined || value === "error") return { name: entry.name, kind: entry.kind };
      return {
        name: entry.name,
        kind: entry.kind,
        documents: value.count,
        sizeBytes: value.size,
        indexes: value.nIndexes,
      };
    }),
  });

  const open = (coll: string) => openTab({ kind: "collection", connId, db, coll });
  const drop = (coll: string) => void dropCollection({ connId, db, coll }, "database");

  let body;
  if (error !== "" && list === null) body = <ErrorBox text={error} />;
  else if (list === null)
    body = (
      <div className="dbview-loading">
        <Spinner />
      </div>
    );
  else if (list.length === 0) body = <EmptyState title={t("dbview.empty")} />;
  else if (shown.length === 0) body = <EmptyState title={t("dbview.noMatch")} />;
  else if (layout === "grid")
    body = (
      <CollectionGrid entries={shown} stats={stats} sort={sort} onSort={actions.sortBy} onOpen={open} onDrop={drop} />
    );
  else
    body = (
      <CollectionCards entries={shown} stats={stats} sort={sort} onSort={actions.setSort} onOpen={open} onDrop={drop} />
    );

  return (
    <div className="dbview" data-testid="database-view">
      <div className="dbview-header">
        <div className="dbview-title">
          <h2 className="selectable">{db}</h2>
          {dbStats !== null && (
            <div className="dbview-stats muted">
              <span>
                {t("dbview.collections", { n: dbStats.collections ?? 0, count: formatNumber(dbStats.collections) })}
              </span>
              <span>{t("dbview.documents", { n: dbStats.objects ?? 0, count: formatNumber(dbStats.objects) })}</span>
              <span>{t("dbview.data", { size: formatBytes(dbStats.dataSize) })}</span>
              <span>{t("dbview.storage", { size: formatBytes(dbStats.storageSize) })}</span>
              <span>{t("dbview.indexes", { size: formatBytes(dbStats.indexSize) })}</span>
            </div>
          )}
        </div>
        <div className="dbview-tools">
          <div className="search-field">
            <SearchIcon size={13} />
            <input
              className="field"
              value={filter}
              placeholder={t("dbview.filter")}
              aria-label={t("dbview.filter")}
              onChange={(e) => actions.setFilter(e.target.value)}
            />
          </div>
          <SegmentedChoice
            value={layout}
            onChange={actions.setLayout}
            options={[
              { value: "grid", label: <ListIcon size={14} />, title: t("dbview.layoutGrid") },
              { value: "cards", label: <GridIcon size={14} />, title: t("dbview.layoutCards") },
            ]}
          />
          <IconButton title={tc("common.refresh")} onClick={() => refresh(connId)}>
            <RefreshIcon size={14} />
          </IconButton>
          <Button
            variant="primary"
            icon={<PlusIcon size={14} />}
            label={tn("sidebar.createCollection")}
            onClick={() => setCreating(true)}
          />
        </div>
      </div>
      {error !== "" && list !== null && <ErrorBox text={error} />}
      <div className="dbview-body">{body}</div>
      {creating && <CreateDialog target={{ connId, db }} onClose={() => setCreating(false)} />}
    </div>
  );
}

function statText(column: StatColumn, value: number | null | undefined): string {
  return column.format === "bytes" ? formatBytes(value) : formatNumber(value);
}

interface ListProps {
  entries: CollectionInfo[];
  stats: StatsMap;
  sort: SortState;
  onOpen: (coll: string) => void;
  onDrop: (coll: string) => void;
}

function StatCell({
  entry,
  stats,
  column,
  first,
}: {
  entry: CollectionInfo;
  stats: StatsMap;
  column: StatColumn;
  first: boolean;
}) {
  const t = useTranslator(databaseMessages);
  if (entry.kind === "view") return <>—</>;
  const value = stats[entry.name];
  if (value === "error") return <span title={t("dbview.statsUnavailable")}>?</span>;
  if (value === undefined) return first ? <Spinner size={11} /> : null;
  return <>{statText(column, value[column.key])}</>;
}

function CollectionGrid({
  entries,
  stats,
  sort,
  onSort,
  onOpen,
  onDrop,
}: ListProps & { onSort: (key: SortKey) => void }) {
  const t = useTranslator(databaseMessages);
  const tc = useTranslator(commonMessages);
  const header = (key: SortKey, label: string, numeric = false) => (
    <th
      className={numeric ? "num" : undefined}
      aria-sort={sort.key === key ? (sort.desc ? "descending" : "ascending") : "none"}
    >
      <button type="button" className="th-button" onClick={() => onSort(key)}>
        {label}
        {sort.key === key && (sort.desc ? <ArrowDownIcon size={11} /> : <ArrowUpIcon size={11} />)}
      </button>
    </th>
  );
  return (
    <table className="dbview-grid" data-testid="collection-grid">
      <thead>
        <tr>
          {header("name", t("dbview.colName"))}
          {header("kind", t("dbview.colKind"))}
          {STAT_COLUMNS.map((column) => (
            <th
              key={column.key}
              className="num"
              aria-sort={sort.key === column.key ? (sort.desc ? "descending" : "ascending") : "none"}
            >
              <button type="button" className="th-button" onClick={() => onSort(column.key)}>
                {t(column.label)}
                {sort.key === column.key && (sort.desc ? <ArrowDownIcon size={11} /> : <ArrowUpIcon size={11} />)}
              </button>
            </th>
          ))}
          <th aria-label={tc("common.delete")} />
        </tr>
      </thead>
      <tbody>
        {entries.map((entry) => {
          const value = stats[entry.name];
          const capped = value !== undefined && value !== "error" && value.capped;
          return (
            <tr key={entry.name} onClick={() => onOpen(entry.name)} data-testid={`dbrow-${entry.name}`}>
              <td className={sort.key === "name" ? "sorted" : undefined}>
                <span className="dbview-name">
                  <CollectionIcon kind={entry.kind} />
                  <span className="ellipsis" title={entry.name}>
                    {entry.name}
                  </span>
                  {capped && <Badge tone="warn">capped</Badge>}
                </span>
              </td>
              <td className={sort.key === "kind" ? "sorted muted" : "muted"}>{entry.kind}</td>
              {STAT_COLUMNS.map((column, index) => (
                <td key={column.key} className={sort.key === column.key ? "num sorted" : "num"}>
                  <StatCell entry={entry} stats={stats} column={column} first={index === 0} />
                </td>
              ))}
              <td className="row-actions" onClick={(event) => event.stopPropagation()}>
                <IconButton title={tc("common.delete")} danger onClick={() => onDrop(entry.name)}>
                  <TrashIcon size={13} />
                </IconButton>
              </td>
            </tr>
          );
        })}
      </tbody>
    </table>
  );
}

function CollectionCards({
  entries,
  stats,
  sort,
  onSort,
  onOpen,
  onDrop,
}: ListProps & { onSort: (sort: SortState) => void }) {
  const t = useTranslator(databaseMessages);
  const tc = useTranslator(commonMessages);
  const keys: [SortKey, string][] = [
    ["name", t("dbview.colName")],
    ["kind", t("dbview.colKind")],
    ...STAT_COLUMNS.map((column): [SortKey, string] => [column.key, t(column.label)]),
  ];
  return (
    <div className="dbview-cards-wrap">
      <div className="dbview-sortbar">
        <label className="dbview-sortby">
          <span className="muted">{t("dbview.sortBy")}</span>
          <select
            className="field"
            value={sort.key}
            onChange={(event) => onSort(nextSort({ key: sort.key, desc: sort.desc }, event.target.value as SortKey))}
          >
            {keys.map(([key, label]) => (
              <option key={key} value={key}>
                {label}
              </option>
            ))}
          </select>
        </label>
        <IconButton title={t("dbview.sortDir")} onClick={() => onSort({ ...sort, desc: !sort.desc })}>
          {sort.desc ? <ArrowDownIcon size={13} /> : <ArrowUpIcon size={13} />}
        </IconButton>
      </div>
      <div className="dbview-cards" data-testid="collection-cards">
        {entries.map((entry) => {
          const value = stats[entry.name];
          const capped = value !== undefined && value !== "error" && value.capped;
          const source = entry.options?.["viewOn"];
          return (
            <div
              key={entry.name}
              className="dbview-card"
              role="button"
              tabIndex={0}
              onClick={() => onOpen(entry.name)}
              onKeyDown={(e) => e.key === "Enter" && onOpen(entry.name)}
            >
              <div className="dbview-card-head">
                <CollectionIcon kind={entry.kind} size={15} />
                <span className="ellipsis dbview-card-name" title={entry.name}>
                  {entry.name}
                </span>
                {entry.kind !== "collection" && <Badge tone="info">{entry.kind}</Badge>}
                {capped && <Badge tone="warn">capped</Badge>}
                <span className="spacer" />
                <span className="row-actions" onClick={(event) => event.stopPropagation()}>
                  <IconButton title={tc("common.delete")} danger onClick={() => onDrop(entry.name)}>
                    <TrashIcon size={13} />
                  </IconButton>
                </span>
              </div>
              <div className="dbview-card-body">
                {entry.kind === "view" ? (
                  <span className="muted">
                    {t("dbview.viewOn", { source: typeof source === "string" ? source : "?" })}
                  </span>
                ) : value === "error" ? (
                  <span className="muted">{t("dbview.statsUnavailable")}</span>
                ) : value === undefined ? (
                  <Spinner size={13} />
                ) : (
                  <dl className="dbview-card-stats">
                    {STAT_COLUMNS.map((column) => (
                      <div key={column.key}>
                        <dt className="muted">{t(column.label)}</dt>
                        <dd>{statText(column, value[column.key])}</dd>
                      </div>
                    ))}
                  </dl>
                )}
              </div>
            </div>
          );
        })}
      </div>
    </div>
  );
}
