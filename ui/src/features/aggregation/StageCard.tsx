/** One stage card: header controls, the body editor and the stage's preview. */
import type { AppError, StagePreview } from "../../api";
import { Spinner } from "../../components/Button";
import { IconButton } from "../../components/Button";
import { QueryEditor } from "../../components/editor/QueryEditor";
import { inTypedText } from "../../components/editor/typedPosition";
import { ArrowDownIcon, ArrowUpIcon, ChevronDownIcon, ChevronRightIcon, TrashIcon } from "../../components/icons";
import { appErrorText, useTranslator } from "../../i18n";
import { formatMs, formatNumber } from "../../lib/format";
import { DocStrip } from "./DocStrip";
import { aggMessages } from "./messages";
import { OPERATORS, type PipelineStage, stagePrefix } from "./pipeline";

export interface StageCardProps {
  stage: PipelineStage;
  position: number;
  count: number;
  preview: StagePreview | undefined;
  loading: boolean;
  onChange: (stage: PipelineStage) => void;
  onOperator: (operator: string) => void;
  onMove: (delta: -1 | 1) => void;
  onRemove: () => void;
  onRun: () => void;
}

export function StageCard({
  stage,
  position,
  count,
  preview,
  loading,
  onChange,
  onOperator,
  onMove,
  onRemove,
  onRun,
}: StageCardProps) {
  const t = useTranslator(aggMessages);
  const operators: string[] = (OPERATORS as readonly string[]).includes(stage.operator)
    ? [...OPERATORS]
    : [stage.operator, ...OPERATORS];
  const shown = preview !== undefined && preview.error === null && !preview.skipped;

  let previewBody;
  if (!stage.enabled) previewBody = <p className="muted agg-note">{t("agg.stageDisabled")}</p>;
  else if (preview !== undefined && preview.error !== null)
    previewBody = (
      <p className="agg-stage-error" role="alert">
        {appErrorText(inTypedText(preview.error, stagePrefix(stage), stage.body) as AppError)}
      </p>
    );
  else if (preview !== undefined && preview.docs.length === 0)
    previewBody = <p className="muted agg-note">{t("agg.noDocsAfter")}</p>;
  else if (preview !== undefined) previewBody = <DocStrip docs={preview.docs} />;
  else if (loading) previewBody = <Spinner />;
  else previewBody = <p className="muted agg-note">{t("agg.noPreview")}</p>;

  return (
    <section
      className={stage.enabled ? "agg-card" : "agg-card agg-card-off"}
      data-testid="stage-card"
      aria-label={`${position}. ${stage.operator}`}
    >
      <header className="agg-card-head">
        <IconButton
          title={stage.operator}
          aria-expanded={!stage.collapsed}
          onClick={() => onChange({ ...stage, collapsed: !stage.collapsed })}
        >
          {stage.collapsed ? <ChevronRightIcon size={14} /> : <ChevronDownIcon size={14} />}
        </IconButton>
        <span className="agg-pos">{position}</span>
        <select
          className="field agg-op"
          aria-label={`${position}`}
          value={stage.operator}
          onChange={(event) => onOperator(event.target.value)}
        >
          {operators.map((op) => (
            <option key={op} value={op}>
              {op}
            </option>
          ))}
        </select>
        <label className="checkbox">
          <input
            type="checkbox"
            checked={stage.enabled}
            onChange={(event) => onChange({ ...stage, enabled: event.target.checked })}
          />
          <span>{t("agg.enabled")}</span>
        </label>
        <span className="spacer" />
        {stage.enabled && shown && (
          <span className="muted agg-count" data-testid="preview-count">
            {t("agg.previewCount", { n: preview.docs.length })} · {formatMs(preview.elapsedMs)}
          </span>
        )}
        <IconButton title={t("agg.moveUp")} disabled={position === 1} onClick={() => onMove(-1)}>
          <ArrowUpIcon size={14} />
        </IconButton>
        <IconButton title={t("agg.moveDown")} disabled={position === count} onClick={() => onMove(1)}>
          <ArrowDownIcon size={14} />
        </IconButton>
        <IconButton title={t("agg.removeStage")} danger onClick={onRemove}>
          <TrashIcon size={14} />
        </IconButton>
      </header>
      {!stage.collapsed && (
        <div className="agg-card-body">
          <QueryEditor
            value={stage.body}
            onChange={(body) => onChange({ ...stage, body })}
            onRun={onRun}
            minHeight={90}
            maxHeight={360}
            label={`${stage.operator} ${formatNumber(position)}`}
            className="agg-editor"
            testId={`stage-editor-${position}`}
          />
          <div className="agg-preview">{previewBody}</div>
        </div>
      )}
    </section>
  );
}
