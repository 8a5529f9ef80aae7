/**
 * A connection's performance tab: the monitor's header, figures, six charts,
 * busiest collections, running operations (with kill), slow operations
 * (with the slowms threshold) and the query-pattern sub-view.
 */
import "./perf.css";

import { Suspense, useEffect, useMemo, useRef, useState } from "react";

import { Button } from "../../components/Button";
import { Card, INTERVALS } from "../../components/Card";
import { Badge } from "../../components/EmptyState";
import { ErrorBox } from "../../components/ErrorBox";
import { SegmentedChoice } from "../../components/forms";
import { useSubscription } from "../../hooks/useBackendEvent";
import { usePublish } from "../../hooks/usePublish";
import { failureText, useTranslator } from "../../i18n";
import { formatBytes, formatNumber, formatSeconds, NO_VALUE } from "../../lib/format";
import { Namespace } from "../../lib/openableRow";
import { type Tab, useAppStore } from "../../state/app";
import { AnalysisDialog } from "../analysis";
import { analysisMessages } from "../analysis/messages";
import { PatternsView } from "../capture";
import { captureMessages } from "../capture/messages";
import { type PerfApi, perfApi } from "./api";
import { CHARTS, columns, figure, figureSum } from "./charts";
import { perfMessages } from "./messages";
import { hotNote, onChain, summary } from "./model";
import { PerfChart } from "./PerfChart";
import { DetailModal, OpsPane, SlowPane } from "./PerfPanes";
import { createPerfStore, type PerfStore, type SubView, usePerf } from "./store";

export function PerfView({ tab, active, api = perfApi }: { tab: Tab; active: boolean; api?: PerfApi }) {
  const t = useTranslator(perfMessages);
  const ta = useTranslator(analysisMessages);
  const tcap = useTranslator(captureMessages);
  const connId = tab.connId;
  const [store] = useState(() => createPerfStore(connId));
  const interval = usePerf(store, (s) => s.interval);
  const includeIdle = usePerf(store, (s) => s.includeIdle);
  const paused = usePerf(store, (s) => s.paused);
  const view = usePerf(store, (s) => s.view);
  const sub = usePerf(store, (s) => s.sub);
  const slowMs = usePerf(store, (s) => s.slowMs);
  const name = useAppStore((s) => s.connections.find((c) => c.connId === connId)?.name ?? "");

  // The monitor's first tick follows its start at once: the start waits until
  // the view listens, so that tick is not lost.
  const activeRef = useRef(active);
  activeRef.current = active;
  const listening = useSubscription(api.onTick, (tick) => store.getState().tick(tick, activeRef.current));

  useEffect(() => {
    if (!listening) return;
    let gone = false;
    onChain(connId, () => api.start(connId, Number(interval), includeIdle)).then(
      (snap) => !gone && store.getState().snapshot(snap),
      (failure: unknown) => !gone && store.getState().startFailed(failureText(failure)),
    );
    return () => {
      gone = true;
    };
  }, [api, connId, interval, includeIdle, store, listening]);

  useEffect(
    () => () => {
      // Without a monitor nothing reads the server any more: its dot goes back.
      useAppStore.getState().setUnreachable(connId, false);
      void onChain(connId, () => api.stop(connId)).catch(() => undefined);
    },
    [api, connId],
  );

  useEffect(() => {
    if (active && !store.getState().paused) store.getState().render();
  }, [active, store]);

  const { shown, samples } = view;
  usePublish(active ? tab.id : undefined, "performance", summary(shown, slowMs, paused));

  const header = shown.header;
  const subs: { id: SubView; label: string; count?: number; warn?: boolean }[] = [
    { id: "metrics", label: ta("tabs.metrics") },
    { id: "ops", label: ta("tabs.ops"), count: shown.ops.length },
    { id: "slow", label: ta("tabs.slow"), count: shown.slow.length, warn: true },
    { id: "patterns", label: tcap("tab") },
  ];

  return (
    <div className="perf-view" data-testid="perf-view">
      <header className="perf-header">
        <div className="perf-heading">
          <h2>{t("perf.title", { name })}</h2>
          {header && (
            <div className="perf-server muted" title={header.host}>
              {header.host} · {header.process} {header.version} ·{" "}
              {t("perf.uptime", { duration: formatSeconds(header.uptimeSecs) })}
              {header.setName
                ? ` · ${header.setName} (${t(header.isPrimary ? "perf.primary" : "perf.secondary")})`
                : ""}
            </div>
          )}
        </div>
        <div className="perf-controls">
          <span className="muted" data-testid="perf-samples">
            {t("perf.samples", { n: samples.length })}
          </span>
          <SegmentedChoice
            value={interval}
            options={INTERVALS}
            onChange={(value) => store.getState().set({ interval: value })}
          />
          <Button onClick={() => store.getState().setPaused(!paused)}>
            {t(paused ? "perf.resume" : "perf.pause")}
          </Button>
        </div>
      </header>
      <ErrorBox text={shown.error} />
      <div className="perf-subbar" role="tablist">
        {subs.map((entry) => (
          <button
            key={entry.id}
            type="button"
            role="tab"
            aria-selected={sub === entry.id}
            className={sub === entry.id ? "perf-subtab active" : "perf-subtab"}
            onClick={() => store.getState().set({ sub: entry.id })}
          >
            {entry.label}
            {entry.count !== undefined && entry.count > 0 && (
              <Badge tone={entry.warn ? "warn" : "default"}>{formatNumber(entry.count)}</Badge>
            )}
          </button>
        ))}
      </div>
      <div className="perf-body">
        <div hidden={sub !== "metrics"}>
          <Metrics store={store} />
        </div>
        <div hidden={sub !== "ops"}>
          <OpsPane store={store} api={api} connId={connId} />
        </div>
        <div hidden={sub !== "slow"}>
          <SlowPane store={store} api={api} connId={connId} />
        </div>
        <div hidden={sub !== "patterns"}>
          <Suspense fallback={null}>
            <PatternsView connId={connId} visible={active && sub === "patterns"} />
          </Suspense>
        </div>
      </div>
      <DetailDialog store={store} />
      <AnalysedDialog store={store} connId={connId} />
    </div>
  );
}

/** Bytes per second, "—" for a figure not reported. */
const perSecond = (bytes: number | null) => (bytes === null ? NO_VALUE : `${formatBytes(bytes)}/s`);
const mebibytes = (value: number | null) => (value === null ? null : value * 1048576);

function Metrics({ store }: { store: PerfStore }) {
  const t = useTranslator(perfMessages);
  const { shown, samples } = usePerf(store, (s) => s.view);
  const last = shown.last;
  const data = useMemo(() => CHARTS.map((spec) => columns(spec, samples)), [samples]);
  const cacheMax = shown.header?.cacheMaxBytes ?? 0;
  return (
    <div className={shown.stale ? "perf-metrics perf-stale" : "perf-metrics"} data-testid="perf-metrics">
      {last && (
        <div className="perf-cards">
          <Card
            label={t("perf.kpi.ops")}
            value={formatNumber(figureSum(last, ["insert", "query", "update", "delete", "getmore", "command"]), 1)}
          />
          <Card
            label={t("perf.kpi.connections")}
            value={formatNumber(figure(last, "connections"))}
            sub={t("perf.kpi.activeConnections", { count: formatNumber(figure(last, "activeConnections")) })}
          />
          <Card label={t("perf.kpi.netIn")} value={perSecond(figure(last, "netIn"))} />
          <Card label={t("perf.kpi.netOut")} value={perSecond(figure(last, "netOut"))} />
          <Card label={t("perf.kpi.resident")} value={formatBytes(mebibytes(figure(last, "resident")))} />
          <Card
            label={t("perf.kpi.cache")}
            value={formatBytes(mebibytes(figure(last, "cache")))}
            sub={cacheMax ? t("perf.kpi.cacheOf", { max: formatBytes(cacheMax) }) : undefined}
          />
        </div>
      )}
      <div className="perf-charts">
        {CHARTS.map((spec, i) => (
          <section key={spec.id} className="perf-chart-box">
            <h3>{t(spec.title)}</h3>
            <PerfChart spec={spec} data={data[i] ?? []} />
          </section>
        ))}
      </div>
      <section className="perf-hot">
        <h3>{t("perf.hot.title")}</h3>
        {shown.hot.length === 0 ? (
          <p className="muted">{t(hotNote(shown))}</p>
        ) : (
          <table className="perf-table perf-fit" data-testid="perf-hot">
            <thead>
              <tr>
                <th>{t("perf.namespace")}</th>
                <th>{t("perf.hot.load")}</th>
                <th>{t("perf.hot.reads")}</th>
                <th>{t("perf.hot.writes")}</th>
              </tr>
            </thead>
            <tbody>
              {shown.hot.map((h) => (
                <tr key={h.ns}>
                  <td className="mono perf-ns">
                    <Namespace ns={h.ns} />
                  </td>
                  <td className="perf-load">
                    <span className="perf-bar">
                      <span style={{ width: `${Math.min(100, Math.max(0, h.load * 100))}%` }} />
                    </span>
                    {Math.round(h.load * 100)}%
                  </td>
                  <td>{formatNumber(h.reads, 1)}</td>
                  <td>{formatNumber(h.writes, 1)}</td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
      </section>
    </div>
  );
}

function DetailDialog({ store }: { store: PerfStore }) {
  const detail = usePerf(store, (s) => s.detail);
  if (!detail) return null;
  return <DetailModal title={detail.title} body={detail.body} onClose={() => store.getState().set({ detail: null })} />;
}

function AnalysedDialog({ store, connId }: { store: PerfStore; connId: string }) {
  const op = usePerf(store, (s) => s.analysed);
  if (!op) return null;
  return <AnalysisDialog connId={connId} op={op} onClose={() => store.getState().set({ analysed: null })} />;
}
