/**
 * The "Aggregations" sub-tab of a collection: a pipeline built from stage
 * cards (each previewed on a sample) or typed as one text, run, explained,
 * copied, and saved per collection in the page's storage.
 */
import "./aggregation.css";

import { Fragment, useCallback, useEffect, useRef, useState } from "react";

import type { DocsResult, StagePreview } from "../../api";
import { Button } from "../../components/Button";
import { ErrorBox } from "../../components/ErrorBox";
import { PlusIcon } from "../../components/icons";
import { commonMessages, failureText, sumChallenge, useTranslator } from "../../i18n";
import { formatMs, formatNumber } from "../../lib/format";
import { copyText } from "../../lib/platform";
import { useAppStore } from "../../state/app";
import { aggMessages } from "../agg/messages";
import { usePublish } from "../context/ScreenTracker";
import { DocumentListView } from "../documents/DocumentViews";
import { type ShownFailure, shownText } from "../documents/shownFailure";
import { type Doc, plainJson, shellText } from "../documents/values";
import { ExplainDialog } from "../explain/ExplainDialog";
import type { Ns } from "../navigator/api";
import { QueryEditor } from "../query/QueryEditor";
import { ExportDialog } from "../transfer/ExportDialog";
import { aggregationApi } from "./api";
import { DocStrip } from "./DocStrip";
import {
  newStage,
  type PipelineStage,
  pipelineText,
  SAMPLE_SIZES,
  stagesFromParsed,
  stageText,
  withOperator,
  writes,
} from "./pipeline";
import { OpenMenu, SaveDialog } from "./SavedPipelines";
import { StageCard } from "./StageCard";

export const PREVIEW_DELAY_MS = 600;
const RUN_LIMIT = 1000;

export interface AggregationViewProps {
  tabId: string;
  ns: Ns;
}

export function AggregationView({ tabId, ns }: AggregationViewProps) {
  const t = useTranslator(aggMessages);
  const tc = useTranslator(commonMessages);
  const toast = useAppStore((s) => s.toast);
  const confirm = useAppStore((s) => s.confirm);
  const [stages, setStages] = useState<PipelineStage[]>(() => [newStage()]);
  const [previews, setPreviews] = useState<Record<string, StagePreview>>({});
  const [input, setInput] = useState<Doc[] | null>(null);
  const [auto, setAuto] = useState(true);
  const [sampleSize, setSampleSize] = useState(10);
  const [loading, setLoading] = useState(false);
  const [textMode, setTextMode] = useState(false);
  const [text, setText] = useState("");
  const [textError, setTextError] = useState<ShownFailure>(null);
  const [result, setResult] = useState<DocsResult | null>(null);
  const [runError, setRunError] = useState<ShownFailure>(null);
  const [running, setRunning] = useState(false);
  const [explain, setExplain] = useState<string | null>(null);
  const [saving, setSaving] = useState<PipelineStage[] | null>(null);
  const [menu, setMenu] = useState(false);
  const [exporting, setExporting] = useState<string | null>(null);
  const previewNo = useRef(0);

  const enabled = stages.filter((stage) => stage.enabled);
  const pipeline = textMode ? text : pipelineText(enabled);

  const preview = useCallback(async () => {
    const number = ++previewNo.current;
    setLoading(true);
    try {
      const [answers, first] = await Promise.all([
        aggregationApi.previewStages(
          ns,
          stages.map((stage) => (stage.enabled ? stageText(stage) : null)),
          sampleSize,
        ),
        aggregationApi.run(ns, "[]", { previewLimit: sampleSize }),
      ]);
      if (number !== previewNo.current) return;
      const byId: Record<string, StagePreview> = {};
      stages.forEach((stage, i) => {
        const answer = answers[i];
        if (answer !== undefined) byId[stage.id] = answer;
      });
      setPreviews(byId);
      setInput(first.docs as Doc[]);
    } catch (failure) {
      if (number === previewNo.current) toast("error", failureText(failure));
    } finally {
      if (number === previewNo.current) setLoading(false);
    }
  }, [ns, stages, sampleSize, toast]);

  useEffect(() => {
    if (!auto || textMode) return undefined;
    const timer = setTimeout(() => void preview(), PREVIEW_DELAY_MS);
    return () => clearTimeout(timer);
  }, [auto, textMode, preview]);

  /** The cards of the typed text; undefined after showing why it does not parse. */
  const parsedText = async (): Promise<PipelineStage[] | undefined> => {
    try {
      return stagesFromParsed(await aggregationApi.parseStages(text));
    } catch (failure) {
      setTextError(failure instanceof Error && !("code" in failure) ? { text: () => failure.message } : { failure });
      return undefined;
    }
  };

  const run = async () => {
    // In text mode the text as typed decides whether the run writes, never the older cards.
    const decided = textMode ? await parsedText() : stages;
    if (decided === undefined) return;
    const writing = writes(decided);
    if (writing) {
      const ok = await confirm({
        title: t("agg.writeTitle"),
        message: t("agg.writeMessage"),
        confirmText: t("agg.run"),
        danger: true,
        challenge: sumChallenge(),
      });
      if (!ok) return;
    }
    setRunning(true);
    setRunError(null);
    try {
      const answer = await aggregationApi.run(
        ns,
        pipeline,
        writing ? { allowDiskUse: true } : { allowDiskUse: true, previewLimit: RUN_LIMIT },
      );
      setResult(answer);
      if (writing) toast("success", t("agg.executed"));
    } catch (failure) {
      setRunError({ failure });
    } finally {
      setRunning(false);
    }
  };

  const toText = () => {
    setText(pipelineText(stages));
    setTextError(null);
    setTextMode(true);
  };

  const toStages = async () => {
    const cards = await parsedText();
    if (cards === undefined) return;
    setStages(cards);
    setTextError(null);
    setTextMode(false);
  };

  const openSave = async () => {
    // Text mode saves the stages of the text as typed, or shows why it does not parse.
    const cards = textMode ? await parsedText() : stages;
    if (cards !== undefined) setSaving(cards);
  };

  const change = (index: number, stage: PipelineStage) =>
    setStages((list) => list.map((item, i) => (i === index ? stage : item)));
  const move = (index: number, delta: -1 | 1) =>
    setStages((list) => {
      const next = [...list];
      const other = index + delta;
      if (other < 0 || other >= next.length) return list;
      [next[index], next[other]] = [next[other]!, next[index]!];
      return next;
    });
  const remove = (index: number) =>
    setStages((list) => (list.length === 1 ? [newStage()] : list.filter((_, i) => i !== index)));
  const add = (index: number) =>
    setStages((list) => [...list.slice(0, index + 1), newStage(), ...list.slice(index + 1)]);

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
            firstDocs: result.docs.slice(0, 10).map(plainJson),
          },
    runError: runError ?? undefined,
  });

  if (result !== null || runError !== null) {
    const count = result?.docs.length ?? 0;
    return (
      <div className="agg-view" data-testid="aggregation-view">
        <div className="agg-toolbar">
          <Button
            size="sm"
            variant="ghost"
            label={t("agg.backToPipeline")}
            onClick={() => {
              setResult(null);
              setRunError(null);
            }}
          />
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
            <DocumentListView
              docs={result.docs as Doc[]}
              actions={{ onCopy: (doc) => void copyText(shellText(doc)) }}
            />
          )}
        </div>
        {exporting !== null && <ExportDialog ns={ns} pipeline={exporting} onClose={() => setExporting(null)} />}
      </div>
    );
  }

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
        <Button
          size="sm"
          label={textMode ? t("agg.stagesMode") : t("agg.textMode")}
          onClick={() => (textMode ? void toStages() : toText())}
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
                setStages(cards);
                setTextMode(false);
                setTextError(null);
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
