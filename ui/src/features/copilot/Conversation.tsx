/** The conversation of the current chat: the empty state with examples, or the items and the busy dots. */
import { memo } from "react";

import { commonMessages, useTranslator } from "../../i18n";
import { BotIcon } from "./icons";
import { CopyButton, ReplyView } from "./markdown";
import { copilotMessages } from "./messages";
import type { AssistantItem } from "./panelItems";
import { usePanel, usePanelActions } from "./panelStore";
import { ReplyDoc } from "./reply";
import { ToolCard } from "./ToolCard";

const EXAMPLES = ["copilot.example1", "copilot.example2", "copilot.example3", "copilot.example4"] as const;

/** The read text of answers that came whole (an opened chat, an error). */
const docs = new WeakMap<AssistantItem, ReplyDoc>();

function docOf(item: AssistantItem): ReplyDoc {
  if (item.doc !== undefined) return item.doc;
  let doc = docs.get(item);
  if (doc === undefined) {
    doc = ReplyDoc.of(item.text);
    docs.set(item, doc);
  }
  return doc;
}

/** An answer; an earlier one is not rendered again while the last one streams. */
const Reply = memo(function Reply({
  item,
  copyTitle,
  copyReply,
}: {
  item: AssistantItem;
  copyTitle: string;
  copyReply: string;
}) {
  const doc = docOf(item);
  return (
    <div className="copilot-reply" data-testid="copilot-reply">
      <ReplyView doc={doc} rev={doc.rev} copyTitle={copyTitle} />
      <CopyButton text={item.text} title={copyReply} />
    </div>
  );
});

export interface ConversationProps {
  /** Called when an example is sent, so the conversation sticks to its end. */
  onSend: () => void;
}

export function Conversation({ onSend }: ConversationProps) {
  const t = useTranslator(copilotMessages);
  const tc = useTranslator(commonMessages);
  const actions = usePanelActions();
  const items = usePanel((s) => s.items);
  const busy = usePanel((s) => s.busy);
  const awaiting = usePanel((s) => s.awaiting);

  if (items.length === 0 && !busy) {
    return (
      <div className="copilot-empty">
        <BotIcon size={28} />
        <div className="copilot-empty-title">{t("copilot.emptyTitle")}</div>
        <div className="copilot-empty-body">{t("copilot.emptyBody")}</div>
        {EXAMPLES.map((key) => (
          <button key={key} type="button" className="copilot-example" onClick={() => actions.send(t(key)) && onSend()}>
            {t(key)}
          </button>
        ))}
      </div>
    );
  }

  return (
    <>
      {items.map((item, index) => {
        if (item.kind === "user") {
          return (
            <div key={index} className="copilot-user" data-testid="copilot-user">
              {item.text}
            </div>
          );
        }
        if (item.kind === "stopped") {
          return (
            <div key={index} className="copilot-stopped muted" data-testid="copilot-stopped">
              {t("copilot.stopped")}
            </div>
          );
        }
        if (item.kind === "assistant") {
          if (item.text === "") return null;
          return <Reply key={index} item={item} copyTitle={tc("common.copy")} copyReply={t("copilot.copyReply")} />;
        }
        return (
          <ToolCard
            key={item.id}
            item={item}
            onAnswer={item.approvalId === undefined ? undefined : (approved) => actions.approve(item, approved)}
          />
        );
      })}
      {busy && (
        <div className="copilot-busy" data-testid="copilot-busy">
          <span className="copilot-dots">
            <i />
            <i />
            <i />
          </span>
          {awaiting ? t("copilot.waitingApproval") : t("copilot.thinking")}
        </div>
      )}
    </>
  );
}
