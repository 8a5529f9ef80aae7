/** One tool call: its icon, name, summary and status, the output on a click, and the approval row. */
import { type ReactNode, useEffect, useState } from "react";

import type { ApprovalCall, ToolItem, ToolStatus } from "../../api";
import { Button } from "../../components/Button";
import { ChevronDownIcon, ChevronRightIcon, DatabaseIcon, EyeIcon, PencilIcon } from "../../components/icons";
import { appErrorText, useTranslator } from "../../i18n";
import { FileSearchIcon, GaugeIcon, KeyIcon, ListTreeIcon, SparklesIcon } from "./icons";
import { copilotMessages } from "./messages";
import { visibleText } from "./visibleText";

const ICONS: readonly [RegExp, (size: number) => ReactNode][] = [
  [/user_view/, (size) => <EyeIcon size={size} />],
  [/connections|databases|collections/, (size) => <DatabaseIcon size={size} />],
  [/index/, (size) => <KeyIcon size={size} />],
  [/schema/, (size) => <ListTreeIcon size={size} />],
  [/find|count|aggregate|explain/, (size) => <FileSearchIcon size={size} />],
  [/status|ops|slow/, (size) => <GaugeIcon size={size} />],
  [/insert|update|create/, (size) => <PencilIcon size={size} />],
];

function toolIcon(tool: string, size = 13): ReactNode {
  const found = ICONS.find(([pattern]) => pattern.test(tool));
  return found ? found[1](size) : <SparklesIcon size={size} />;
}

const TONES: Record<ToolStatus, string> = {
  pending: "warn",
  running: "info",
  done: "accent",
  denied: "muted",
  error: "danger",
};

/** An error as the tool tells the model: "code (name=value, …): detail". */
const ERROR_TEXT = /^([a-z][A-Za-z]*(?:\.[A-Za-z]+)+)(?: \(([^)]*)\))?(?:: ([\s\S]*))?$/;

/**
 * What a failed call's card shows: an error the interface knows in its own
 * words, without the code and the code marks the model reads; any other
 * output as it is.
 */
export function toolOutputText(item: ToolItem): string {
  const output = item.output ?? "";
  const match = item.status === "error" ? ERROR_TEXT.exec(output) : null;
  if (match === null) return output;
  const [, code = "", paramText, detail] = match;
  const params: Record<string, string> = {};
  for (const pair of paramText?.split(", ") ?? []) {
    const at = pair.indexOf("=");
    if (at > 0) params[pair.slice(0, at)] = pair.slice(at + 1);
  }
  const text = appErrorText({ code, params, detail: detail?.replace(/`/g, "") ?? null });
  // A code the interface does not know is shown as it came.
  return text.startsWith(code) ? output : text;
}

export interface ToolCardProps {
  /** With the whole call that its approval is about, when one waits. */
  item: ToolItem & { approvalCall?: ApprovalCall | undefined };
  /** Shown with the approval row while the item is pending. */
  onAnswer?: ((approved: boolean) => void) | undefined;
}

export function ToolCard({ item, onAnswer }: ToolCardProps) {
  const t = useTranslator(copilotMessages);
  const [open, setOpen] = useState(item.status === "error");
  useEffect(() => {
    if (item.status === "error") setOpen(true);
  }, [item.status]);
  const hasOutput = item.output !== null && item.output !== "";

  return (
    <div className="copilot-tool" data-testid="copilot-tool" data-status={item.status}>
      <button
        type="button"
        className="copilot-tool-row"
        aria-expanded={hasOutput ? open : undefined}
        onClick={() => setOpen(!open)}
      >
        <span className="copilot-tool-icon">{toolIcon(item.tool)}</span>
        <span className="copilot-tool-name mono">{item.tool}</span>
        <span className="copilot-tool-summary" title={visibleText(item.summary)}>
          {visibleText(item.summary)}
        </span>
        {item.source === "mcp" && <span className="copilot-badge">{t("copilot.viaMcp")}</span>}
        <span className={`copilot-status ${TONES[item.status]}`}>{t(`copilot.status.${item.status}`)}</span>
        {hasOutput && (open ? <ChevronDownIcon size={12} /> : <ChevronRightIcon size={12} />)}
      </button>
      {open && hasOutput && <pre className="copilot-tool-output">{toolOutputText(item)}</pre>}
      {onAnswer !== undefined && item.status === "pending" && item.approvalCall !== undefined && (
        <CallDetails call={item.approvalCall} />
      )}
      {onAnswer !== undefined && item.status === "pending" && (
        <div className="copilot-approval">
          <span>{t("copilot.approvePrompt")}</span>
          <Button size="sm" onClick={() => onAnswer(false)} label={t("copilot.deny")} />
          <Button size="sm" variant="primary" onClick={() => onAnswer(true)} label={t("copilot.approve")} />
        </div>
      )}
    </div>
  );
}

/** Everything the approved call will run, never cut: the target, then each argument in full (scrolling when long). */
function CallDetails({ call }: { call: ApprovalCall }) {
  const t = useTranslator(copilotMessages);
  const none = t("copilot.call.none");
  return (
    <div className="copilot-call" data-testid="copilot-call">
      <dl className="copilot-call-target">
        <dt>{t("copilot.call.connection")}</dt>
        <dd data-testid="copilot-call-connection">
          {call.connection === null ? (
            <span className="danger">{t("copilot.call.noTarget")}</span>
          ) : (
            <>
              <span className="mono">{visibleText(call.connection.name)}</span>{" "}
              <span className="muted mono">({visibleText(call.connection.host)})</span>
              {!call.onScreen && <span className="warn"> — {t("copilot.call.otherConnection")}</span>}
            </>
          )}
        </dd>
        <dt>{t("copilot.call.database")}</dt>
        <dd className="mono">{call.database === null ? none : visibleText(call.database)}</dd>
        <dt>{t("copilot.call.collection")}</dt>
        <dd className="mono">{call.collection === null ? none : visibleText(call.collection)}</dd>
      </dl>
      {call.arguments.map((argument, index) => (
        <div key={`${argument.name}-${index}`} className="copilot-call-argument" data-testid="copilot-call-argument">
          <div className="copilot-call-name mono">
            {visibleText(argument.name)}
            {argument.count !== undefined && (
              <span className="muted"> · {t("copilot.call.documents", { n: argument.count })}</span>
            )}
          </div>
          <pre className="copilot-call-value">{visibleText(argument.value)}</pre>
        </div>
      ))}
    </div>
  );
}
