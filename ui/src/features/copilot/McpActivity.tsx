/** The tool calls of external agents through the MCP endpoint, newest first, with their approvals. */

import { useTranslator } from "../../i18n";
import { copilotMessages } from "./messages";
import { usePanel, usePanelActions } from "./panelStore";
import { ToolCard } from "./ToolCard";

export function McpActivity() {
  const t = useTranslator(copilotMessages);
  const actions = usePanelActions();
  const items = usePanel((s) => s.mcpItems);
  const approvals = usePanel((s) => s.mcpApprovals);
  const calls = usePanel((s) => s.mcpCalls);
  if (items.length === 0) return null;
  const waiting = items.filter((item) => item.status === "pending").length;

  return (
    <section className="copilot-mcp" data-testid="copilot-mcp">
      <div className="copilot-mcp-head">
        <span>
          {t("copilot.mcpActivity")}
          {waiting > 0 && <span className="warn"> {t("copilot.mcpWaiting", { n: waiting })}</span>}
        </span>
        <button type="button" className="link-button" onClick={() => actions.clearFinished()}>
          {t("copilot.clearFinished")}
        </button>
      </div>
      {items.map((item) => (
        <ToolCard
          key={item.id}
          item={{ ...item, approvalCall: calls[item.id] }}
          onAnswer={approvals[item.id] === undefined ? undefined : (approved) => actions.approveMcp(item, approved)}
        />
      ))}
    </section>
  );
}
