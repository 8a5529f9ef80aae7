/**
 * How the server would run a find or a pipeline: four figures, notes, and
 * the winning plan as a tree, with the raw output one click away.
 */
import { useEffect, useMemo, useState } from "react";

import type { FindQuery } from "../../api";
import { invoke } from "../../api";
import type { Ns } from "../../api/navigator";
import { Spinner } from "../../components/Button";
import { QueryEditor } from "../../components/editor/QueryEditor";
import { Badge } from "../../components/EmptyState";
import { ErrorBox } from "../../components/ErrorBox";
import { SegmentedChoice } from "../../components/forms";
import { AlertTriangleIcon, CircleCheckIcon } from "../../components/icons";
import { Modal } from "../../components/Modal";
import { useFailure } from "../../hooks/useFailure";
import { useTranslator } from "../../i18n";
import { formatNumber } from "../../lib/format";
import { shellText } from "../../lib/values";
import { indexMessages } from "../indexes/messages";
import { explainNotes, planChildren, stageTone, summarizeExplain } from "./summary";

export interface ExplainDialogProps {
  ns: Ns;
  query?: FindQuery;
  pipeline?: string;
  onClose: () => void;
}

type Obj = Record<string, unknown>;

export function ExplainDialog({ ns, query, pipeline, onClose }: ExplainDialogProps) {
  const t = useTranslator(indexMessages);
  const [output, setOutput] = useState<unknown>(undefined);
  const { text: error, set: setFailure, clear: clearFailure } = useFailure();
  const queryText = JSON.stringify(query ?? {});

  useEffect(() => {
    let current = true;
    setOutput(undefined);
    clearFailure();
    const call =
      pipeline !== undefined
        ? invoke("explain_aggregate", { ...ns, pipeline })
        : invoke("explain_find", { ...ns, query: JSON.parse(queryText) as FindQuery });
    call.then(
      (answer) => current && setOutput(answer),
      (failure: unknown) => current && setFailure(failure),
    );
    return () => {
      current = false;
    };
  }, [ns, queryText, pipeline, clearFailure, setFailure]);

  let body;
  if (error !== "") body = <ErrorBox text={error} />;
  else if (output === undefined)
    body = (
      <div className="explain-loading">
        <Spinner />
      </div>
    );
  else body = <ExplainResult output={output} />;

  return (
    <Modal title={t("explain.title")} width={920} onClose={onClose} testId="explain-dialog">
      {body}
    </Modal>
  );
}

/** An explain output shown two ways: figures, notes and the plan tree, or the raw document. */
export function ExplainResult({ output }: { output: unknown }) {
  const t = useTranslator(indexMessages);
  const [mode, setMode] = useState<"visual" | "raw">("visual");
  const summary = useMemo(() => summarizeExplain(output), [output]);
  const figures: [string, string][] = [
    [t("explain.returned"), formatNumber(summary.nReturned)],
    [t("explain.time"), summary.executionTimeMillis === undefined ? "—" : `${summary.executionTimeMillis} ms`],
    [t("explain.keysExamined"), formatNumber(summary.totalKeysExamined)],
    [t("explain.docsExamined"), formatNumber(summary.totalDocsExamined)],
  ];
  return (
    <div className="explain">
      <SegmentedChoice
        value={mode}
        onChange={setMode}
        options={[
          { value: "visual", label: t("explain.visual") },
          { value: "raw", label: t("explain.raw") },
        ]}
      />
      {mode === "raw" ? (
        <QueryEditor value={shellText(output)} readOnly height={520} label={t("explain.raw")} />
      ) : (
        <>
          <div className="explain-figures">
            {figures.map(([label, value]) => (
              <div key={label} className="explain-figure">
                <div className="explain-figure-label">{label}</div>
                <div className="explain-figure-value">{value}</div>
              </div>
            ))}
          </div>
          <ul className="explain-notes">
            {explainNotes(summary).map((note) => {
              let text: string;
              if (note.key === "explain.usesIndexes") text = t(note.key, { n: note.n, list: note.list });
              else if (note.key === "explain.ratio") text = t(note.key, { ratio: formatNumber(note.ratio, 1) });
              else text = t(note.key);
              return (
                <li key={note.key} className={note.kind === "warn" ? "warn" : "accent"}>
                  {note.kind === "warn" ? <AlertTriangleIcon size={14} /> : <CircleCheckIcon size={14} />}
                  <span>{text}</span>
                </li>
              );
            })}
          </ul>
          {summary.plan !== undefined ? (
            <>
              <div className="explain-heading">{t("explain.winningPlan")}</div>
              <PlanNode node={summary.plan} depth={0} />
            </>
          ) : (
            <div className="muted">{t("explain.noPlan")}</div>
          )}
        </>
      )}
    </div>
  );
}

function PlanNode({ node, depth }: { node: Obj; depth: number }) {
  const t = useTranslator(indexMessages);
  const stage = typeof node["stage"] === "string" ? node["stage"] : "?";
  const keyPattern = node["keyPattern"];
  const filter = node["filter"];
  const isObj = (value: unknown) => typeof value === "object" && value !== null && !Array.isArray(value);
  return (
    <>
      <div className="plan-node" style={{ marginLeft: depth * 20 }} data-testid="plan-node">
        <Badge tone={stageTone(stage)}>{stage}</Badge>
        {typeof node["indexName"] === "string" && <span className="mono">{node["indexName"]}</span>}
        {typeof node["direction"] === "string" && <span className="muted">{node["direction"]}</span>}
        {isObj(keyPattern) && (
          <span className="mono plan-detail">{t("explain.key", { value: JSON.stringify(keyPattern) })}</span>
        )}
        {isObj(filter) && (
          <span className="mono plan-detail">{t("explain.filter", { value: JSON.stringify(filter) })}</span>
        )}
      </div>
      {planChildren(node).map((child, index) => (
        <PlanNode key={index} node={child} depth={depth + 1} />
      ))}
    </>
  );
}
