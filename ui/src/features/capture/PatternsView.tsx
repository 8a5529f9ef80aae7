/**
 * Query patterns across every monitored connection: a short capture of fast
 * queries on this connection, figure cards, a filtered list of patterns and,
 * per pattern, its index in every database that lacks it (created at once or
 * copied as a shell script) and the analysis of its slowest execution.
 */
import "./capture.css";

import { useEffect, useMemo, useState } from "react";

import type { QueryPattern } from "../../api";
import { Button } from "../../components/Button";
import { ErrorBox } from "../../components/ErrorBox";
import { Checkbox, SegmentedChoice } from "../../components/forms";
import { failureText, useTranslator } from "../../i18n";
import { formatNumber } from "../../lib/format";
import { appStore, useAppStore } from "../../state/app";
import { AnalysisDialog } from "../analysis";
import { type AnalysisApi, analysisApi } from "../analysis";
import { FigureCard } from "../analysis";
import { type PatternsApi, patternsApi } from "./api";
import { captureMessages } from "./messages";
import {
  confirmParams,
  groupedCount,
  indexScript,
  type KindFilter,
  kpis,
  listedPatterns,
  missingTargets,
  remainingSecs,
  serverOf,
  targetLines,
  timeShare,
} from "./model";
import { PatternCard } from "./PatternCard";
import { createPatternsStore, type Duration, type PatternsStore, type Rate, usePatterns } from "./store";

/** How often the patterns are fetched while the view is shown. */
export const POLL_MS = 3000;
const COUNTDOWN_MS = 1000;

const DURATIONS: { value: Duration; label: string }[] = [
  { value: "30", label: "30 s" },
  { value: "60", label: "60 s" },
  { value: "120", label: "2 min" },
];
const RATES: { value: Rate; label: string }[] = [
  { value: "0.1", label: "10%" },
  { value: "0.25", label: "25%" },
  { value: "1", label: "100%" },
];

/** Runs the work, showing its failure in an error toast. */
function orToast(work: () => Promise<void>): Promise<void> {
  return work().catch((failure: unknown) => appStore.toast("error", failureText(failure)));
}

export interface PatternsViewProps {
  connId: string;
  visible: boolean;
  api?: PatternsApi;
  analysis?: AnalysisApi;
}

export function PatternsView({ connId, visible, api = patternsApi, analysis = analysisApi }: PatternsViewProps) {
  const t = useTranslator(captureMessages);
  const [store] = useState(() => createPatternsStore(api, connId));
  const patterns = usePatterns(store, (s) => s.patterns);
  const servers = usePatterns(store, (s) => s.servers);
  const error = usePatterns(store, (s) => s.error);
  const kind = usePatterns(store, (s) => s.kind);
  const search = usePatterns(store, (s) => s.search);
  const showOk = usePatterns(store, (s) => s.showOk);
  const expanded = usePatterns(store, (s) => s.expanded);
  const creating = usePatterns(store, (s) => s.creating);
  const target = usePatterns(store, (s) => s.analysisTarget);
  const confirm = useAppStore((s) => s.confirm);
  const toast = useAppStore((s) => s.toast);

  useEffect(() => {
    if (!visible) return;
    void store.getState().refresh();
    const timer = setInterval(() => void store.getState().refresh(), POLL_MS);
    return () => clearInterval(timer);
  }, [visible, store]);

  const listed = useMemo(() => listedPatterns(patterns, { kind, search, showOk }), [patterns, kind, search, showOk]);
  const counts = useMemo(() => kpis(patterns), [patterns]);

  async function createAll(pattern: QueryPattern) {
    const suggestion = pattern.suggestion;
    const targets = missingTargets(pattern, store.getState().servers);
    if (!suggestion || targets.length === 0) return;
    const yes = await confirm({
      title: t("createConfirmTitle"),
      message: t("createConfirm", {
        keys: suggestion.keysText,
        name: suggestion.name,
        coll: pattern.coll,
        n: targets.length,
        dbs: targetLines(targets),
      }),
      confirmText: t("createConfirmAction", { n: targets.length }),
    });
    if (!yes) return;
    try {
      const results = await store.getState().createIndexes(pattern);
      if (results === null) return;
      const ok = results.filter((r) => r.ok).length;
      toast(ok === results.length ? "success" : "error", t("createdAll", { ok, n: results.length }));
      for (const r of results) {
        if (!r.ok) toast("error", t("createFailed", { db: r.db, error: r.error ? failureText(r.error) : "" }));
      }
      void store.getState().refresh();
    } catch (failure) {
      toast("error", failureText(failure));
    }
  }

  const copyScript = (pattern: QueryPattern) =>
    orToast(async () => {
      await api.copy(indexScript(pattern, t));
      toast("success", t("scriptCopied"));
    });

  return (
    <section className="pat-view" data-testid="patterns-view">
      <header className="pat-header">
        <div className="pat-heading">
          <h3>{t("title")}</h3>
          <p className="muted">{t("subtitle")}</p>
          <p className="muted" data-testid="pattern-sources">
            {servers.length === 0
              ? t("noSources")
              : [t("sources"), ...servers.map((s) => t("source", { name: s.name, n: groupedCount(s.observed) }))].join(
                  " · ",
                )}
          </p>
        </div>
        <CaptureBox store={store} connId={connId} visible={visible} />
      </header>
      <div className="pat-kpis">
        <FigureCard label={t("kpi.patterns")} value={formatNumber(counts.patterns)} />
        <FigureCard
          label={t("kpi.multiDb")}
          value={formatNumber(counts.multiDb)}
          tone={counts.multiDb > 0 ? "warn" : undefined}
        />
        <FigureCard
          label={t("kpi.slow")}
          value={formatNumber(counts.slow)}
          tone={counts.slow > 0 ? "danger" : undefined}
        />
        <FigureCard
          label={t("kpi.fast")}
          value={formatNumber(counts.fast)}
          tone={counts.fast > 0 ? "warn" : undefined}
        />
      </div>
      <div className="pat-filters">
        <SegmentedChoice<KindFilter>
          value={kind}
          onChange={(value) => store.getState().set({ kind: value })}
          options={[
            { value: "all", label: t("filter.all") },
            { value: "multi", label: t("filter.multi") },
            { value: "slow", label: t("filter.slow") },
            { value: "fast", label: t("filter.fast") },
          ]}
        />
        <input
          className="field pat-search"
          value={search}
          placeholder={t("filter.search")}
          aria-label={t("filter.search")}
          onChange={(event) => store.getState().set({ search: event.target.value })}
        />
        <Checkbox checked={showOk} onChange={(value) => store.getState().set({ showOk: value })} label={t("showOk")} />
        <Button onClick={() => void orToast(() => store.getState().clear())}>{t("clear")}</Button>
      </div>
      <ErrorBox text={error} />
      {listed.length === 0 ? (
        <p className="muted pat-empty">{t(patterns.length > 0 ? "emptyFilter" : "empty")}</p>
      ) : (
        <ul className="pat-list-view">
          {listed.map((p) => (
            <PatternCard
              key={p.id}
              pattern={p}
              servers={servers}
              share={timeShare(p, patterns)}
              expanded={expanded.has(p.id)}
              creating={creating === p.id}
              onToggle={() => store.getState().toggle(p.id)}
              onCreateAll={() => void createAll(p)}
              onCopyScript={() => void copyScript(p)}
              onAnalyze={() => store.getState().set({ analysisTarget: { connId: p.sampleConnId, op: p.sample } })}
            />
          ))}
        </ul>
      )}
      {target && (
        <AnalysisDialog
          connId={target.connId}
          op={target.op}
          api={analysis}
          onClose={() => store.getState().set({ analysisTarget: null })}
        />
      )}
    </section>
  );
}

function CaptureBox({ store, connId, visible }: { store: PatternsStore; connId: string; visible: boolean }) {
  const t = useTranslator(captureMessages);
  const servers = usePatterns(store, (s) => s.servers);
  const duration = usePatterns(store, (s) => s.duration);
  const rate = usePatterns(store, (s) => s.rate);
  const clock = usePatterns(store, (s) => s.clock);
  const stopping = usePatterns(store, (s) => s.stopping);
  const confirm = useAppStore((s) => s.confirm);
  const toast = useAppStore((s) => s.toast);
  const source = serverOf(servers, connId);
  const until = source?.captureUntilMs ?? null;
  const running = until !== null;

  useEffect(() => {
    if (!visible || !running) return;
    const timer = setInterval(() => store.getState().tickClock(), COUNTDOWN_MS);
    return () => clearInterval(timer);
  }, [visible, running, store]);

  async function start() {
    const yes = await confirm({
      title: t("capture.confirmTitle"),
      message: t("capture.confirm", confirmParams(duration, rate)),
      confirmText: t("capture.start"),
    });
    if (!yes) return;
    try {
      const previous = await store.getState().startCapture();
      toast("info", t("capture.started", { ms: formatNumber(previous) }));
    } catch (failure) {
      toast("error", failureText(failure));
    }
  }

  return (
    <div className="pat-capture" title={t("capture.help")} data-testid="pattern-capture">
      {running ? (
        <div className="pat-capture-row">
          <span className="warn" role="status">
            {stopping ? t("capture.stopping") : t("capture.running", { secs: remainingSecs(until, clock) })}
          </span>
          <Button loading={stopping} onClick={() => void orToast(() => store.getState().stopCapture())}>
            {t("capture.stop")}
          </Button>
        </div>
      ) : (
        <>
          <div className="pat-label">{t("capture.title")}</div>
          <div className="pat-capture-row">
            <span className="pat-choice">
              <span className="muted">{t("capture.duration")}</span>
              <SegmentedChoice
                value={duration}
                options={DURATIONS}
                onChange={(value) => store.getState().set({ duration: value })}
              />
            </span>
            <span className="pat-choice">
              <span className="muted">{t("capture.rate")}</span>
              <SegmentedChoice
                value={rate}
                options={RATES}
                onChange={(value) => store.getState().set({ rate: value })}
              />
            </span>
            <Button variant="primary" disabled={source === undefined} onClick={() => void start()}>
              {t("capture.start")}
            </Button>
          </div>
        </>
      )}
      <p className="muted pat-help">{t("capture.help")}</p>
    </div>
  );
}
