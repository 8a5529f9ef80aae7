/**
 * The copilot panel at the right edge of the window: header, target line with
 * the approval switch, the MCP activity, the conversation with the history
 * overlay, and the composer. Its state lives while it is shown.
 */
import "./copilot.css";

import {
  type PointerEvent as ReactPointerEvent,
  type RefObject,
  useCallback,
  useEffect,
  useRef,
  useState,
} from "react";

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

const t = translator(copilotMessages);
const STICK_DISTANCE = 60;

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

/** How long after the user's wheel, touch or key a scroll counts as theirs. */
const USER_SCROLL_MS = 400;
/** Frames at the end, one after the other, after which the end is no longer looked at… */
const SETTLE_FRAMES = 4;
/** …or at most this many frames after a change (ten seconds). */
const FOLLOW_FRAMES = 600;
const SCROLL_KEYS = new Set(["ArrowUp", "ArrowDown", "PageUp", "PageDown", "Home", "End", " "]);

/**
 * The conversation's stick-to-end flag and its jump to the end. Only a scroll
 * the user makes (wheel, touch, keys, the pointer held on the box or its
 * scroll bar) clears the flag: the box's own jump, and the size changes of
 * rows laid out for the first time, move the view without the user.
 */
function useFollow(scroller: RefObject<HTMLDivElement | null>) {
  const stick = useRef(true);
  const userAt = useRef(-Infinity);
  const held = useRef(false);
  const asked = useRef(false);

  useEffect(() => {
    const released = () => {
      held.current = false;
    };
    window.addEventListener("pointerup", released);
    window.addEventListener("pointercancel", released);
    return () => {
      window.removeEventListener("pointerup", released);
      window.removeEventListener("pointercancel", released);
    };
  }, []);

  const user = () => {
    userAt.current = performance.now();
  };
  const distance = (box: HTMLElement) => box.scrollHeight - box.scrollTop - box.clientHeight;

  /**
   * Jumps to the end before the next paint, and in the frames after it until
   * the view has stayed at the end for a few frames: rows shown for the first
   * time take their real height only once the page lays them out, which moves
   * the end again, as often as rows come into view.
   */
  const frames = useRef(0);
  const left = useRef(0);
  const follow = useCallback(() => {
    frames.current = SETTLE_FRAMES;
    left.current = FOLLOW_FRAMES;
    if (!stick.current || asked.current) return;
    asked.current = true;
    const jump = () => {
      const box = scroller.current;
      if (!stick.current || box === null || frames.current <= 0 || left.current <= 0) {
        asked.current = false;
        return;
      }
      left.current -= 1;
      if (distance(box) > 1) {
        box.scrollTop = box.scrollHeight;
        frames.current = SETTLE_FRAMES;
      } else frames.current -= 1;
      requestAnimationFrame(jump);
    };
    requestAnimationFrame(jump);
  }, [scroller]);

  const handlers = {
    onWheel: user,
    onTouchMove: user,
    onKeyDown: (event: { key: string }) => {
      if (SCROLL_KEYS.has(event.key)) user();
    },
    onPointerDown: () => {
      held.current = true;
    },
    onScroll: (event: { currentTarget: HTMLElement }) => {
      const box = event.currentTarget;
      if (distance(box) < STICK_DISTANCE) stick.current = true;
      else if (held.current || performance.now() - userAt.current < USER_SCROLL_MS) stick.current = false;
    },
  };
  return { stick, follow, handlers };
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
  const items = usePanel((s) => s.items);
  const busy = usePanel((s) => s.busy);
  const scroller = useRef<HTMLDivElement>(null);
  const { stick, follow, handlers } = useFollow(scroller);

  useEffect(() => {
    if (pendingPrompt === null || busy) return;
    const text = useCopilotStore.getState().takePrompt();
    if (text === null) return;
    stick.current = true;
    actions.sendFresh(text);
  }, [pendingPrompt, busy, actions, stick]);

  // Another chat shown opens at its end.
  const chatId = usePanel((s) => s.chatId);
  useEffect(() => {
    stick.current = true;
  }, [chatId, stick]);

  // At most one scroll a frame, however many changes the frame shows.
  useEffect(follow, [items, busy, follow]);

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
          <div ref={scroller} className="copilot-conversation" data-testid="copilot-conversation" {...handlers}>
            <Conversation onSend={() => (stick.current = true)} />
          </div>
          <History />
        </div>
        <Composer field={field} onSend={() => (stick.current = true)} />
      </div>
      {settingsShown && settings !== null && (
        <AiSettingsDialog onClose={() => actions.showSettings(false)} onSaved={(view) => actions.setSettings(view)} />
      )}
    </aside>
  );
}
