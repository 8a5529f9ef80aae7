/**
 * One logged operation explained: verdict, logged figures, index used, plan
 * stages, findings and the suggested index, which can be created, copied as
 * a shell command or handed with the whole case to the copilot.
 */
import "./analysis.css";

import { type ReactNode, useEffect, useState } from "react";

import type { Finding, SlowOp } from "../../api";
import { Button, Spinner } from "../../components/Button";
import { QueryEditor } from "../../components/editor/QueryEditor";
import { Badge } from "../../components/EmptyState";
import { ErrorBox } from "../../components/ErrorBox";
import { AlertTriangleIcon, CircleCheckIcon, CircleXIcon, InfoIcon } from "../../components/icons";
import { Modal } from "../../components/Modal";
import { failureText, type KeyOf, useTranslator } from "../../i18n";
import { formatNumber, NO_VALUE } from "../../lib/format";
import { shellText } from "../../lib/values";
import { useAppStore } from "../../state/app";
import { ExplainResult } from "../explain";
import { type AnalysisApi, analysisApi } from "./api";
import { FigureCard } from "./FigureCard";
import { analysisMessages } from "./messages";
import {
  analysedCommand,
  copilotParams,
  createIndexCommand,
  examinedRatio,
  findingParams,
  keysShellText,
  nsOf,
  oneLine,
  planStageTone,
  VERDICT_TONE,
} from "./model";
import { createAnalysisStore, useAnalysis } from "./store";

type Key = KeyOf<typeof analysisMessages>;

export interface AnalysisDialogProps {
  connId: string;
  op: SlowOp;
  onClose: () => void;
  api?: AnalysisApi;
}

const SEVERITY: Record<Finding["severity"], { tone: string; icon: ReactNode }> = {
  good: { tone: "accent", icon: <CircleCheckIcon size={14} /> },
  info: { tone: "info", icon: <InfoIcon size={14} /> },
  warn: { tone: "warn", icon: <AlertTriangleIcon size={14} /> },
  bad: { tone: "danger", icon: <CircleXIcon size={14} /> },
};

export function AnalysisDialog({ connId, op, onClose, api = analysisApi }: AnalysisDialogProps) {
  const t = useTranslator(analysisMessages);
  const [store] = useState(() => createAnalysisStore(api, connId, op));
  const analysis = useAnalysis(store, (s) => s.analysis);
  const error = useAnalysis(store, (s) => s.error);
  const showPlan = useAnalysis(store, (s) => s.showPlan);
  const creating = useAnalysis(store, (s) => s.creating);
  const confirm = useAppStore((s) => s.confirm);
  const toast = useAppStore((s) => s.toast);

  useEffect(() => {
    void store.getState().run();
  }, [store]);

  const findingText = (finding: Finding) => t(finding.code as Key, findingParams(finding));

  async function createIndex() {
    const suggestion = analysis?.suggestion;
    if (!analysis || !suggestion) return;
    const yes = await confirm({
      title: t("confirm.title"),
      message: t("confirm.message", { keys: keysShellText(suggestion.keys), ns: nsOf(analysis) }),
      confirmText: t("confirm.action"),
    });
    if (!yes) return;
    const outcome = await store.getState().createIndex();
    if ("name" in outcome) toast("success", t("created", { name: outcome.name }));
    else toast("error", outcome.error);
  }

  async function copy(text: string) {
    try {
      await api.copy(text);
      toast("success", t("copied"));
    } catch (failure) {
      toast("error", failureText(failure));
    }
  }

  function askCopilot() {
    if (!analysis) return;
    api.askCopilot(t("copilotPrompt", copilotParams(op, analysis, analysis.findings.map(findingText))));
    onClose();
  }

  let body: ReactNode = null;
  if (analysis) {
    const ratio = examinedRatio(analysis.docsExamined, analysis.returned);
    const suggestion = analysis.suggestion;
    const command = suggestion
      ? createIndexCommand(analysis.coll, keysShellText(suggestion.keys), suggestion.name)
      : "";
    let indexUsed: ReactNode;
    if (analysis.indexUsed !== null) {
      const keys = analysis.indexUsedKeys ? ` ${oneLine(shellText(analysis.indexUsedKeys))}` : "";
      indexUsed = <span className="mono">{`${analysis.indexUsed}${keys}`}</span>;
    } else if (analysis.verdict === "na") indexUsed = NO_VALUE;
    else indexUsed = <span className="danger">{t("noIndex")}</span>;
    body = (
      <>
        <div className="an-head">
          <Badge tone={VERDICT_TONE[analysis.verdict] ?? "default"}>{t(`verdict.${analysis.verdict}` as Key)}</Badge>
          <span className="mono an-ns">{nsOf(analysis)}</span>
          <span>{analysis.op}</span>
          <span className="muted">· {formatNumber(op.durationMs)} ms</span>
        </div>
        <p className="muted an-note">{t("noRerun")}</p>
        <div className="an-figures">
          <FigureCard label={t("metric.docs")} value={formatNumber(analysis.docsExamined)} />
          <FigureCard label={t("metric.keys")} value={formatNumber(analysis.keysExamined)} />
          <FigureCard label={t("metric.returned")} value={formatNumber(analysis.returned)} />
          <FigureCard label={t("metric.ratio")} value={ratio.text} tone={ratio.danger ? "danger" : undefined} />
        </div>
        <Section title={t("section.index")}>
          <div data-testid="an-index-used">{indexUsed}</div>
        </Section>
        <Section title={t("section.plan")}>
          <div className="an-stages">
            {analysis.planStages.length > 0 ? (
              analysis.planStages.map((stage, i) => (
                <Badge key={i} tone={planStageTone(stage)}>
                  {stage}
                </Badge>
              ))
            ) : (
              <span className="mono muted">{op.planSummary || NO_VALUE}</span>
            )}
          </div>
        </Section>
        <Section title={t("section.findings")}>
          <ul className="an-findings" data-testid="an-findings">
            {analysis.findings.map((finding, i) => {
              const severity = SEVERITY[finding.severity] ?? SEVERITY.info;
              return (
                <li key={i}>
                  <span className={severity.tone}>{severity.icon}</span>
                  <span>{findingText(finding)}</span>
                </li>
              );
            })}
          </ul>
        </Section>
        {suggestion && (
          <section className="an-suggestion" data-testid="an-suggestion">
            <h3>{t("section.suggestion")}</h3>
            <pre className="mono selectable an-command">{command}</pre>
            {suggestion.existing !== null && (
              <p className="info">{t("suggestion.exists", { name: suggestion.existing })}</p>
            )}
            {suggestion.extends !== null && (
              <p className="warn">{t("suggestion.extends", { name: suggestion.extends })}</p>
            )}
            <div className="an-row">
              {suggestion.existing === null && (
                <Button variant="primary" loading={creating} onClick={() => void createIndex()}>
                  {t("createIndex")}
                </Button>
              )}
              <Button onClick={() => void copy(command)}>{t("copyCommand")}</Button>
            </div>
          </section>
        )}
        <Section title={t("section.query")}>
          <QueryEditor
            value={shellText(analysedCommand(op))}
            readOnly
            minHeight={60}
            maxHeight={220}
            label={t("section.query")}
          />
        </Section>
        {analysis.explainError && <ErrorBox text={`${t("explainError")}: ${failureText(analysis.explainError)}`} />}
        <div className="an-row">
          {analysis.explain !== null && (
            <Button onClick={() => store.getState().togglePlan()}>{t(showPlan ? "hideExplain" : "showExplain")}</Button>
          )}
          <Button onClick={askCopilot}>{t("askCopilot")}</Button>
        </div>
        {showPlan && analysis.explain !== null && <ExplainResult output={analysis.explain} />}
      </>
    );
  } else if (!error) {
    body = (
      <div className="an-loading">
        <Spinner />
        <span>{t("analyzing")}</span>
      </div>
    );
  }

  return (
    <Modal title={t("title")} width={900} onClose={onClose} testId="analysis-dialog">
      <div className="an-dialog">
        <ErrorBox text={error} />
        {body}
      </div>
    </Modal>
  );
}

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="an-section">
      <h3>{title}</h3>
      {children}
    </section>
  );
}
