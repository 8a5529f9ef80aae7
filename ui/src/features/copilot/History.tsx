/** The history overlay: the stored chats, newest first, to open or delete. */

import type { ChatHead } from "../../api";
import { IconButton } from "../../components/Button";
import { CloseIcon, TrashIcon } from "../../components/icons";
import { commonMessages, currentLocale, useTranslator } from "../../i18n";
import { copilotMessages } from "./messages";
import { usePanel, usePanelActions } from "./panelStore";

/** The line under a chat's title: when it changed, what it was about, and how many items it holds. */
function chatLine(head: ChatHead, items: string, locale: string): string {
  const when = new Date(head.updated * 1000).toLocaleString(locale);
  const context = head.context !== null && head.context !== "" ? ` · ${head.context}` : "";
  return `${when}${context} · ${items}`;
}

export function History() {
  const t = useTranslator(copilotMessages);
  const tc = useTranslator(commonMessages);
  const actions = usePanelActions();
  const chats = usePanel((s) => s.chats);
  if (chats === null) return null;
  const locale = currentLocale();

  return (
    <div className="copilot-history" data-testid="copilot-history">
      <div className="copilot-history-head">
        <span>{t("copilot.chats")}</span>
        <IconButton title={tc("common.close")} onClick={() => void actions.toggleHistory()}>
          <CloseIcon size={13} />
        </IconButton>
      </div>
      {chats.length === 0 && <div className="muted copilot-history-none">{t("copilot.noChats")}</div>}
      {chats.map((head) => (
        <div key={head.id} className="copilot-history-row">
          <button type="button" className="copilot-history-open" onClick={() => void actions.openChat(head.id)}>
            <span className="copilot-history-title">{head.title}</span>
            <span className="copilot-history-line muted">
              {chatLine(head, t("copilot.items", { n: head.items }), locale)}
            </span>
          </button>
          <IconButton
            title={t("copilot.deleteChat")}
            className="copilot-history-delete"
            danger
            onClick={() => void actions.deleteChat(head)}
          >
            <TrashIcon size={13} />
          </IconButton>
        </div>
      ))}
    </div>
  );
}
