/**
 * The copilot's button at the right end of the status bar: toggles the panel,
 * and shows how many approval requests of external agents wait for the user.
 * It is always on screen, so it also gathers those agents' calls while the
 * panel is closed: the panel shows them when it opens.
 */
import "./copilot.css";

import { useBackendEvent } from "../../hooks/useBackendEvent";
import { commonMessages, useTranslator } from "../../i18n";
import { SparklesIcon } from "./icons";
import { copilotMessages } from "./messages";
import { useCopilotStore } from "./store";

export function CopilotButton() {
  const t = useTranslator(commonMessages);
  const tc = useTranslator(copilotMessages);
  const open = useCopilotStore((s) => s.open);
  const waiting = useCopilotStore((s) => Object.keys(s.mcpApprovals).length);
  useBackendEvent("agent-activity", ({ item }) => useCopilotStore.getState().mcpActivity(item));
  useBackendEvent("agent-approval", (approval) => useCopilotStore.getState().mcpApproval(approval));
  const waitingText = waiting > 0 ? tc("copilot.approvalsWaiting", { n: waiting }) : undefined;
  return (
    <button
      type="button"
      className={open ? "status-button accent" : waiting > 0 ? "status-button warn" : "status-button"}
      title={waitingText === undefined ? t("status.copilotTip") : `${t("status.copilotTip")} · ${waitingText}`}
      aria-pressed={open}
      onClick={() => useCopilotStore.getState().toggle()}
    >
      <SparklesIcon size={12} />
      {t("status.copilot")}
      {waitingText !== undefined && (
        <span className="copilot-waiting-badge" data-testid="copilot-waiting" aria-label={waitingText}>
          {waiting}
        </span>
      )}
    </button>
  );
}
