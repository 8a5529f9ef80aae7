/**
 * A collection's tab: the header (breadcrumb, badges, sub-tab switcher and
 * statistics) over its sub-views. A sub-view is created the first time its
 * sub-tab shows and then stays, hidden while another shows.
 */
import { useCallback, useEffect, useMemo, useState } from "react";

import type { CollectionInfo, CollectionStats } from "../../api";
import { navigatorApi } from "../../api/navigator";
import { setEditorNamespace } from "../../components/editor/fieldNames";
import { Badge } from "../../components/EmptyState";
import { ClockIcon, EyeIcon, LayersIcon } from "../../components/icons";
import { useTranslator } from "../../i18n";
import { formatBytes, formatNumber } from "../../lib/format";
import { type CollectionSubTab, type Tab, useAppStore } from "../../state/app";
import { AggregationView } from "../aggregation";
import { DocumentsView } from "../documents";
import { docsMessages } from "../documents/messages";
import { IndexView } from "../indexes";
import { SchemaView } from "../schema";

const SUB_TABS: readonly CollectionSubTab[] = ["documents", "aggregations", "schema", "indexes"];

export function CollectionTab({ tab, active }: { tab: Tab; active: boolean }) {
  const td = useTranslator(docsMessages);
  const { connId } = tab;
  const db = tab.db ?? "";
  const coll = tab.coll ?? "";
  const connection = useAppStore((s) => s.connections.find((c) => c.connId === connId));
  const updateTab = useAppStore((s) => s.updateTab);
  const subTab = tab.subTab ?? "documents";
  const [stats, setStats] = useState<CollectionStats | null>(null);
  const [entry, setEntry] = useState<CollectionInfo | null>(null);
  const [visited, setVisited] = useState<ReadonlySet<CollectionSubTab>>(() => new Set([subTab]));
  const [statsKey, setStatsKey] = useState(0);

  useEffect(() => {
    if (!visited.has(subTab)) setVisited(new Set([...visited, subTab]));
  }, [subTab, visited]);

  useEffect(() => {
    if (active) setEditorNamespace(`${db}.${coll}`);
  }, [active, db, coll]);

  useEffect(() => {
    let current = true;
    navigatorApi.collectionStats({ connId, db, coll }).then(
      (value) => current && setStats(value),
      () => current && setStats(null),
    );
    return () => {
      current = false;
    };
  }, [connId, db, coll, statsKey]);

  useEffect(() => {
    let current = true;
    navigatorApi.listCollections(connId, db).then(
      (list) => current && setEntry(list.find((item) => item.name === coll) ?? null),
      () => current && setEntry(null),
    );
    return () => {
      current = false;
    };
  }, [connId, db, coll]);

  const onChanged = useCallback(() => setStatsKey((key) => key + 1), []);
  const readOnly = entry !== null && (entry.kind === "view" || entry.readOnly);
  const ns = useMemo(() => ({ connId, db, coll }), [connId, db, coll]);

  return (
    <div className="coll-tab" data-testid="collection-tab">
      <div className="coll-header">
        <div className="coll-crumbs">
          <div className="coll-path muted">
            <span>{connection?.name}</span> › <span>{db}</span>
          </div>
          <div className="coll-name-line">
            <span className="coll-name selectable" title={coll}>
              {coll}
            </span>
            {entry?.kind === "view" && (
              <Badge tone="info">
                <EyeIcon size={11} /> {td("coll.badge.view")}
              </Badge>
            )}
            {entry?.kind === "timeseries" && (
              <Badge tone="info">
                <ClockIcon size={11} /> {td("coll.badge.timeseries")}
              </Badge>
            )}
            {stats?.capped === true && (
              <Badge tone="warn">
                <LayersIcon size={11} /> capped
              </Badge>
            )}
          </div>
        </div>
        <div className="coll-subtabs" role="tablist">
          {SUB_TABS.map((key) => (
            <button
              key={key}
              type="button"
              role="tab"
              aria-selected={key === subTab}
              className={key === subTab ? "coll-subtab active" : "coll-subtab"}
              onClick={() => updateTab(tab.id, { subTab: key })}
            >
              {td(`coll.tab.${key}`)}
            </button>
          ))}
        </div>
        <span className="spacer" />
        {stats !== null && (
          <dl className="coll-stats">
            <div>
              <dt>{td("coll.stat.documents")}</dt>
              <dd>{formatNumber(stats.count)}</dd>
            </div>
            <div>
              <dt>{td("coll.stat.size")}</dt>
              <dd>{formatBytes(stats.size)}</dd>
            </div>
            <div>
              <dt>{td("coll.stat.avg")}</dt>
              <dd>{formatBytes(stats.avgObjSize)}</dd>
            </div>
            <div>
              <dt>{td("coll.stat.indexes")}</dt>
              <dd>
                {formatNumber(stats.nIndexes)} · {formatBytes(stats.totalIndexSize)}
              </dd>
            </div>
          </dl>
        )}
      </div>
      <div className="coll-body">
        {SUB_TABS.filter((key) => visited.has(key)).map((key) => (
          <div key={key} className="coll-pane" hidden={key !== subTab}>
            {key === "documents" ? (
              <DocumentsView
                key={`${connId}\u0000${db}\u0000${coll}`}
                tabId={tab.id}
                ns={ns}
                readOnly={readOnly}
                onChanged={onChanged}
              />
            ) : key === "aggregations" ? (
              <AggregationView key={`${connId}\u0000${db}\u0000${coll}`} tabId={tab.id} ns={ns} />
            ) : key === "schema" ? (
              <SchemaView key={`${connId}\u0000${db}\u0000${coll}`} tabId={tab.id} ns={ns} />
            ) : (
              <IndexView
                key={`${connId}\u0000${db}\u0000${coll}`}
                tabId={tab.id}
                ns={ns}
                readOnly={readOnly}
                onChanged={onChanged}
              />
            )}
          </div>
        ))}
      </div>
    </div>
  );
}
