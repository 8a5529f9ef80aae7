/**
 * The copilot panel at the right edge of the window: header, target line with
 * the approval switch, the MCP activity, the conversation with the history
 * overlay, and the composer. Its state lives while it is shown.
 */
import "./copilot.css";

import { type PointerEvent as ReactPointerEvent, type RefObject, useEffect, useRef, useState } from "react";

import type { ApprovalMode, ChatHead } from "../../api";
import { IconButton } from "../../components/Button";
import { CloseIcon, HistoryIcon, PlusIcon, SlidersIcon } from "../../components/icons";
import { useSubscription } from "../../hooks/useBackendEvent";
import { commonMessages, currentLanguage, failureText, translator, useTranslator } from "../../i18n";
import { connectionInView, useAppStore } from "../../state/app";
import { AiSettingsDialog } from "../ai-settings";
import { withVaultPrompt } from "../vault";
import { type CopilotApi, copilotApi } from "./api";
import { Composer } from "./Composer";
import { Conversation } from "./Conversation";
import { History } from "./History";
import { SparklesIcon } from "./icons";
import { escapeMarkdown } from "./markdown";
import { McpActivity } from "./McpActivity";
import { copilotMessages } from "./messages";
import {
  createPanelStore,
  mirrorMcp,
  type PanelStore,
  PanelStoreContext,
  usePanel,
  usePanelActions,
} from "./panelStore";
import { clampWidth, useCopilotStore } from "./store";
import { useFollow } from "./useFollow";
import { ReplyScroller } from "./useReplyWindow";

const t = translator(copilotMessages);

function makeStore(api: CopilotApi, field: RefObject<HTMLTextAreaElement | null>): PanelStore {
  return createPanelStore({
    api,
    focusInput: () => field.current?.focus(),
    lang: currentLanguage,
    withVault: withVaultPrompt,
    errorText: (error) => t("copilot.errorMessage", { message: escapeMarkdown(failureText(error)) }),
    confirmDelete: (head: ChatHead) =>
      useAppStore.getState().confirm({
        title: t("copilot.deleteChat"),
        message: t("copilot.deleteChatMessage", { title: head.title }),
        danger: true,
        focusCancel: true,
        confirmText: translator(commonMessages)("common.delete"),
      }),
  });
}

/** The width beside the navigator: the window's, less the navigator's when it is shown; renewed on every resize. */
function useRoom(): number {
  const room = () => window.innerWidth - (document.querySelector<HTMLElement>(".navigator")?.offsetWidth ?? 0);
  const [width, setWidth] = useState(() => window.innerWidth);
  const navigator = useAppStore((s) => s.connections.length > 0);
  useEffect(() => {
    const resized = () => setWidth(room());
    resized();
    window.addEventListener("resize", resized);
    return () => window.removeEventListener("resize", resized);
  }, [navigator]);
  return width;
}

/** Subscribes the panel to the MCP events while it is shown, and shows the calls that came while it was closed. */
function useMcpEvents(store: PanelStore, api: CopilotApi) {
  useEffect(() => mirrorMcp(store), [store]);
  useSubscription(api.onMcpStatus, (status) => store.getState().setMcp(status));
  useSubscription(api.onActivity, ({ item }) => store.getState().mcpActivity(item));
  useSubscription(api.onApproval, (approval) => store.getState().mcpApproval(approval));
}

function TargetLine() {
  const tr = useTranslator(copilotMessages);
  const connections = useAppStore((s) => s.connections);
  const active = useAppStore((s) => s.tabs.find((tab) => tab.id === s.activeTabId));
  const actions = usePanelActions();
  const approval = usePanel((s) => s.settings?.approval ?? "ask");
  const conn = connectionInView(connections, active);
  const own = active !== undefined && conn !== undefined && active.connId === conn.connId;
  let target = conn?.name ?? "";
  if (own && active.db !== undefined) target += ` › ${active.db}${active.coll !== undefined ? `.${active.coll}` : ""}`;

  return (
    <div className="copilot-target">
      <span
        className={conn === undefined ? "muted copilot-target-name" : "copilot-target-name"}
        title={tr("copilot.targetTip")}
      >
        {conn === undefined ? tr("copilot.noConnection") : target}
      </span>
      <select
        className="copilot-approval-select"
        title={tr("copilot.approvalTip")}
        aria-label={tr("copilot.approvalTip")}
        value={approval}
        onChange={(event) => void actions.setApproval(event.target.value as ApprovalMode)}
      >
        <option value="ask">{tr("copilot.approval.ask")}</option>
        <option value="dangerous">{tr("copilot.approval.dangerous")}</option>
        <option value="auto">{tr("copilot.approval.auto")}</option>
      </select>
    </div>
  );
}

/**
 * After every change of the conversation or of busy, the end is looked at
 * again: at most one scroll a frame, however many changes the frame shows.
 * Only this reads the conversation, so that a frame's text renders the
 * conversation, not the whole panel.
 */
function FollowChanges({ follow }: { follow: () => void }) {
  const items = usePanel((s) => s.items);
  const busy = usePanel((s) => s.busy);
  useEffect(follow, [items, busy, follow]);
  return null;
}

export function CopilotPanel({ api = copilotApi }: { api?: CopilotApi }) {
  const field = useRef<HTMLTextAreaElement>(null);
  const [store] = useState(() => makeStore(api, field));
  useEffect(() => {
    void store.getState().load();
  }, [store]);
  useMcpEvents(store, api);
  return (
    <PanelStoreContext.Provider value={store}>
      <PanelBody field={field} />
    </PanelStoreContext.Provider>
  );
}

function PanelBody({ field }: { field: RefObject<HTMLTextAreaElement | null> }) {
  const tr = useTranslator(copilotMessages);
  const tc = useTranslator(commonMessages);
  const actions = usePanelActions();
  // The stored width is what the user chose; the window may be too narrow for it now.
  const width = clampWidth(
    useCopilotStore((s) => s.width),
    useRoom(),
  );
  const pendingPrompt = useCopilotStore((s) => s.pendingPrompt);
  const settings = usePanel((s) => s.settings);
  const settingsShown = usePanel((s) => s.settingsShown);
  const busy = usePanel((s) => s.busy);
  const scroller = useRef<HTMLDivElement>(null);
  const endMark = useRef<HTMLDivElement>(null);
  const { stickToEnd, follow, handlers } = useFollow(scroller, endMark);

  useEffect(() => {
    if (pendingPrompt === null || busy) return;
    const text = useCopilotStore.getState().takePrompt();
    if (text === null) return;
    stickToEnd();
    actions.sendFresh(text);
  }, [pendingPrompt, busy, actions, stickToEnd]);

  // Another chat shown opens at its end.
  const chatId = usePanel((s) => s.chatId);
  useEffect(stickToEnd, [chatId, stickToEnd]);

  // Opened with Ctrl+I: the message field takes the focus.
  const focusAsked = useCopilotStore((s) => s.focusAsked);
  useEffect(() => {
    if (!focusAsked) return;
    useCopilotStore.getState().takeFocus();
    field.current?.focus();
  }, [focusAsked, field]);

  const startDrag = (event: ReactPointerEvent<HTMLDivElement>) => {
    const handle = event.currentTarget;
    handle.setPointerCapture(event.pointerId);
    const startX = event.clientX;
    const startWidth = width;
    const move = (e: PointerEvent) =>
      useCopilotStore.getState().setWidth(clampWidth(startWidth + (startX - e.clientX), window.innerWidth));
    const end = () => {
      handle.removeEventListener("pointermove", move);
      handle.removeEventListener("pointerup", end);
      handle.removeEventListener("pointercancel", end);
    };
    handle.addEventListener("pointermove", move);
    handle.addEventListener("pointerup", end);
    handle.addEventListener("pointercancel", end);
  };

  const mcp = settings?.mcp;
  return (
    <aside className="copilot-panel" style={{ width }} data-testid="copilot-panel">
      <div className="copilot-resize" onPointerDown={startDrag} />
      <div className="copilot-column">
        <header className="copilot-header">
          <SparklesIcon size={15} className="accent" />
          <span className="copilot-title">{tc("status.copilot")}</span>
          {mcp?.running === true && (
            <span className="copilot-badge accent" title={tr("copilot.mcpActiveTip", { port: mcp.port })}>
              {tr("copilot.mcpActive")}
            </span>
          )}
          <span className="spacer" />
          <IconButton title={tr("copilot.newChat")} onClick={() => actions.newChat()}>
            <PlusIcon size={14} />
          </IconButton>
          <IconButton title={tr("copilot.history")} onClick={() => void actions.toggleHistory()}>
            <HistoryIcon size={14} />
          </IconButton>
          <IconButton title={tr("copilot.settings")} onClick={() => actions.showSettings(true)}>
            <SlidersIcon size={14} />
          </IconButton>
          <IconButton title={tc("common.close")} onClick={() => useCopilotStore.getState().setOpen(false)}>
            <CloseIcon size={14} />
          </IconButton>
        </header>
        <TargetLine />
        <McpActivity />
        <div className="copilot-body">
          {/* Focusable, so that a click in it leaves the focus on it and the keys scroll it, though the part clicked leaves the page. */}
          <div
            ref={scroller}
            className="copilot-conversation"
            data-testid="copilot-conversation"
            tabIndex={0}
            {...handlers}
          >
            <ReplyScroller.Provider value={scroller}>
              <Conversation onSend={stickToEnd} />
            </ReplyScroller.Provider>
            <div ref={endMark} className="copilot-end" aria-hidden="true" />
            <FollowChanges follow={follow} />
          </div>
          <History />
        </div>
        <Composer field={field} onSend={stickToEnd} />
      </div>
      {settingsShown && settings !== null && (
        <AiSettingsDialog onClose={() => actions.showSettings(false)} onSaved={(view) => actions.setSettings(view)} />
      )}
    </aside>
  );
}
