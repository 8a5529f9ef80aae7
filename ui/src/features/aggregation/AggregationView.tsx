/**
 * The "Aggregations" sub-tab of a collection: a pipeline built from stage
 * cards (each previewed on a sample) or typed as one text, run, explained,
 * copied, and saved per collection in the page's storage.
 */
import "./aggregation.css";

import { Fragment, useEffect, useMemo, useState } from "react";

import type { Ns } from "../../api/navigator";
import { Button } from "../../components/Button";
import { QueryEditor } from "../../components/editor/QueryEditor";
import { ErrorBox } from "../../components/ErrorBox";
import { PlusIcon } from "../../components/icons";
import { usePublish } from "../../hooks/usePublish";
import { commonMessages, useTranslator } from "../../i18n";
import { copyText } from "../../lib/desktopShell";
import { formatMs, formatNumber } from "../../lib/format";
import { shownText } from "../../lib/shownFailure";
import { type Doc, recordJson, shellText } from "../../lib/values";
import { useAppStore } from "../../state/app";
import { DocumentListView } from "../documents";
import { ExplainDialog } from "../explain";
import { ExportDialog } from "../transfer";
import { type AggregationApi, aggregationApi } from "./api";
import { DocStrip } from "./DocStrip";
import { aggMessages } from "./messages";
import { type PipelineStage, SAMPLE_SIZES, withOperator } from "./pipeline";
import { OpenMenu, SaveDialog } from "./SavedPipelines";
import { StageCard } from "./StageCard";
import {
  type AggregationFrame,
  AggregationStoreContext,
  createAggregationStore,
  pipelineOf,
  RUN_LIMIT,
  useAggregation,
  useAggregationActions,
} from "./store";

const PREVIEW_DELAY_MS = 600;

export interface AggregationViewProps {
  tabId: string;
  ns: Ns;
  /** The back end as the view reaches it; the page's bridge unless given. */
  api?: AggregationApi;
}

/** The frame as the page has it. */
const pageFrame: AggregationFrame = {
  toast: (kind, message) => useAppStore.getState().toast(kind, message),
  confirm: (request) => useAppStore.getState().confirm(request),
};

export function AggregationView({ tabId, ns, api }: AggregationViewProps) {
  const [store] = useState(() => createAggregationStore(ns, api ?? aggregationApi, pageFrame));
  return (
    <AggregationStoreContext.Provider value={store}>
      <Published tabId={tabId} />
      <PreviewSchedule />
      <AggregationPanes ns={ns} />
    </AggregationStoreContext.Provider>
  );
}

/** Tells the screen tracker what the view shows. */
function Published({ tabId }: { tabId: string }) {
  const textMode = useAggregation((s) => s.textMode);
  const text = useAggregation((s) => s.text);
  const stages = useAggregation((s) => s.stages);
  const previews = useAggregation((s) => s.previews);
  const result = useAggregation((s) => s.result);
  const runError = useAggregation((s) => s.runError);
  // Taken once per result: the record is written as text at every drawing.
  const firstDocs = useMemo(() => result?.docs.slice(0, 10).map(recordJson), [result]);
  usePublish(tabId, "aggregation", {
    mode: textMode ? "text" : "stages",
    pipelineText: textMode ? text : undefined,
    stages: textMode
      ? undefined
      : stages.map((stage, i) => ({
          index: i + 1,
          operator: stage.operator,
          body: stage.body,
          enabled: stage.enabled,
          previewDocs: previews[stage.id]?.docs.length,
          previewError: previews[stage.id]?.error ?? undefined,
        })),
    lastRun:
      result === null
        ? undefined
        : {
            count: result.docs.length,
            elapsedMs: Math.round(result.elapsedMs),
            firstDocs,
          },
    runError: runError ?? undefined,
  });
  return null;
}

/** Previews the cards a short while after the last change, while automatic previews are on and the cards are shown. */
function PreviewSchedule() {
  const auto = useAggregation((s) => s.auto);
  const textMode = useAggregation((s) => s.textMode);
  const stages = useAggregation((s) => s.stages);
  const sampleSize = useAggregation((s) => s.sampleSize);
  const { preview } = useAggregationActions();
  useEffect(() => {
    if (!auto || textMode) return undefined;
    const timer = setTimeout(() => void preview(), PREVIEW_DELAY_MS);
    return () => clearTimeout(timer);
  }, [auto, textMode, stages, sampleSize, preview]);
  return null;
}

function AggregationPanes({ ns }: { ns: Ns }) {
  const shown = useAggregation((s) => s.result !== null || s.runError !== null);
  return shown ? <ResultPane ns={ns} /> : <PipelinePane ns={ns} />;
}

/** The last run's documents, or why it failed. */
function ResultPane({ ns }: { ns: Ns }) {
  const t = useTranslator(aggMessages);
  const result = useAggregation((s) => s.result);
  const runError = useAggregation((s) => s.runError);
  const pipeline = useAggregation(pipelineOf);
  const { backToPipeline } = useAggregationActions();
  const [exporting, setExporting] = useState<string | null>(null);
  const count = result?.docs.length ?? 0;
  return (
    <div className="agg-view" data-testid="aggregation-view">
      <div className="agg-toolbar">
        <Button size="sm" variant="ghost" label={t("agg.backToPipeline")} onClick={backToPipeline} />
        {result !== null && (
          <span className="agg-result-line" data-testid="agg-result-count">
            {t("agg.resultCount", { n: count, count: formatNumber(count) })}
            {count === RUN_LIMIT && t("agg.resultCapped", { count: formatNumber(RUN_LIMIT) })}
            {" · "}
            {formatMs(result.elapsedMs)}
          </span>
        )}
        <span className="spacer" />
        <Button size="sm" label={t("agg.exportFull")} onClick={() => setExporting(pipeline)} />
      </div>
      <div className="agg-result">
        <ErrorBox text={shownText(runError)} />
        {result !== null && count === 0 && <p className="muted agg-note">{t("agg.emptyResult")}</p>}
        {result !== null && count > 0 && (
          <DocumentListView docs={result.docs as Doc[]} actions={{ onCopy: (doc) => void copyText(shellText(doc)) }} />
        )}
      </div>
      {exporting !== null && <ExportDialog ns={ns} pipeline={exporting} onClose={() => setExporting(null)} />}
    </div>
  );
}

/** The cards (or the typed text) with the toolbar that previews, runs, explains, copies and saves them. */
function PipelinePane({ ns }: { ns: Ns }) {
  const t = useTranslator(aggMessages);
  const tc = useTranslator(commonMessages);
  const toast = useAppStore((s) => s.toast);
  const stages = useAggregation((s) => s.stages);
  const previews = useAggregation((s) => s.previews);
  const input = useAggregation((s) => s.input);
  const auto = useAggregation((s) => s.auto);
  const sampleSize = useAggregation((s) => s.sampleSize);
  const loading = useAggregation((s) => s.loading);
  const textMode = useAggregation((s) => s.textMode);
  const text = useAggregation((s) => s.text);
  const textError = useAggregation((s) => s.textError);
  const running = useAggregation((s) => s.running);
  const pipeline = useAggregation(pipelineOf);
  const actions = useAggregationActions();
  const { setAuto, setSampleSize, setText, change, move, remove, add, choose, preview, run } = actions;
  const [explain, setExplain] = useState<string | null>(null);
  const [saving, setSaving] = useState<PipelineStage[] | null>(null);
  const [menu, setMenu] = useState(false);
  const enabled = stages.filter((stage) => stage.enabled);

  const openSave = async () => {
    // Text mode saves the stages of the text as typed, or shows why it does not parse.
    const cards = await actions.stagesToSave();
    if (cards !== undefined) setSaving(cards);
  };

  return (
    <div className="agg-view" data-testid="aggregation-view">
      <div className="agg-toolbar">
        <span className="muted">{t("agg.activeStages", { n: enabled.length })}</span>
        <span className="spacer" />
        <label className="checkbox">
          <input type="checkbox" checked={auto} onChange={(event) => setAuto(event.target.checked)} />
          <span>{t("agg.autoPreview")}</span>
        </label>
        <select
          className="field agg-sample"
          aria-label={t("agg.sampleOption", { n: sampleSize })}
          value={sampleSize}
          onChange={(event) => setSampleSize(Number(event.target.value))}
        >
          {SAMPLE_SIZES.map((size) => (
            <option key={size} value={size}>
              {t("agg.sampleOption", { n: size })}
            </option>
          ))}
        </select>
        {!auto && <Button size="sm" label={t("agg.refreshPreview")} onClick={() => void preview()} />}
        <div className="agg-actions">
          <Button
            size="sm"
            label={textMode ? t("agg.stagesMode") : t("agg.textMode")}
            onClick={() => (textMode ? void actions.toStages() : actions.toText())}
          />
          <Button
            size="sm"
            label={tc("common.copy")}
            onClick={() => {
              void copyText(pipeline);
              toast("info", t("agg.copied"));
            }}
          />
          <div className="agg-open" onMouseLeave={() => setMenu(false)}>
            <Button size="sm" label={t("agg.open")} aria-expanded={menu} onClick={() => setMenu(!menu)} />
            {menu && (
              <OpenMenu
                ns={ns}
                onChoose={(cards) => {
                  choose(cards);
                  setMenu(false);
                }}
                onClose={() => setMenu(false)}
              />
            )}
          </div>
          <Button size="sm" label={tc("common.save")} onClick={() => void openSave()} />
          <Button size="sm" label={t("agg.explain")} onClick={() => setExplain(pipeline)} />
          <Button size="sm" variant="primary" label={t("agg.run")} loading={running} onClick={() => void run()} />
        </div>
      </div>
      {textMode ? (
        <div className="agg-text">
          <ErrorBox text={shownText(textError)} />
          <QueryEditor
            value={text}
            onChange={setText}
            onRun={() => void run()}
            height="100%"
            label={t("agg.textMode")}
            testId="agg-text"
          />
        </div>
      ) : (
        <div className="agg-stages">
          {input !== null && (
            <div className="agg-input">
              <div className="muted agg-input-title">{t("agg.inputDocs", { n: input.length })}</div>
              <DocStrip docs={input} />
            </div>
          )}
          {stages.map((stage, index) => (
            <Fragment key={stage.id}>
              <StageCard
                stage={stage}
                position={index + 1}
                count={stages.length}
                preview={previews[stage.id]}
                loading={loading}
                onChange={(next) => change(index, next)}
                onOperator={(operator) => change(index, withOperator(stage, operator))}
                onMove={(delta) => move(index, delta)}
                onRemove={() => remove(index)}
                onRun={() => void run()}
              />
              <div className="agg-add">
                <Button
                  size="sm"
                  variant="ghost"
                  icon={<PlusIcon size={13} />}
                  label={t("agg.addStage")}
                  onClick={() => add(index)}
                />
              </div>
            </Fragment>
          ))}
        </div>
      )}
      {explain !== null && <ExplainDialog ns={ns} pipeline={explain} onClose={() => setExplain(null)} />}
      {saving !== null && <SaveDialog ns={ns} stages={saving} onClose={() => setSaving(null)} />}
    </div>
  );
}
