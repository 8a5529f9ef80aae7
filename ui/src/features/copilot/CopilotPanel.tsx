/**
 * The copilot panel at the right edge of the window: header, target line with
 * the approval switch, the MCP activity, the conversation with the history
 * overlay, and the composer. Its state lives while it is shown.
 */
import "./copilot.css";

import {
  type KeyboardEvent as ReactKeyboardEvent,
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
import {
  forgetUserScroll,
  movedByOther,
  noteUserScroll,
  placeScroll,
  settleScroll,
  userScrolling,
} from "./scrollPlace";
import { clampWidth, useCopilotStore } from "./store";
import { ReplyScroller } from "./useReplyWindow";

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

/** Whether keys pressed in `target` edit text there rather than scroll. */
function typesText(target: EventTarget): boolean {
  return (
    target instanceof HTMLElement &&
    (target.isContentEditable ||
      target.tagName === "INPUT" ||
      target.tagName === "TEXTAREA" ||
      target.tagName === "SELECT")
  );
}

/** A key with which the page scrolls a box up: PageUp, Home, ArrowUp, Shift+Space. */
export function scrollsUp(event: { key: string; shiftKey: boolean; altKey: boolean; metaKey: boolean }): boolean {
  if (event.altKey || event.metaKey) return false;
  if (event.key === " ") return event.shiftKey;
  return !event.shiftKey && (event.key === "PageUp" || event.key === "Home" || event.key === "ArrowUp");
}

/**
 * The conversation's stick-to-end flag and its jump to the end. Every scroll
 * of the box that the panel did not make itself is the user's (wheel, keys
 * wherever the focus is, the scroll bar, a script) and sets the flag to
 * whether the view's bottom is near the end. The box's own jumps, and the
 * moves that keep the view in place while parts above it take their measured
 * height, are the panel's (`placeScroll`) and leave the flag as it is.
 *
 * The end is watched through a mark after the last item: whenever the page,
 * laying out what changed, moves the mark out of view while the flag is set,
 * the box jumps to its end. The box's height is read only then, after the page
 * laid itself out, so following the end costs no layout of its own however
 * long the conversation. Rows that take their real height once the jump
 * brings them into view move the end again; it is looked at again after each
 * jump that moved the view. While the user scrolls, or holds the pointer on
 * the box or its scroll bar, the jump waits.
 */
function useFollow(scroller: RefObject<HTMLDivElement | null>, end: RefObject<HTMLDivElement | null>) {
  const stick = useRef(true);
  const held = useRef(false);
  const observer = useRef<IntersectionObserver | null>(null);
  const later = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  /** Asks the page where the end mark is after its next layout. */
  const look = useCallback(() => {
    const mark = end.current;
    if (observer.current === null || mark === null) return;
    observer.current.unobserve(mark);
    observer.current.observe(mark);
  }, [end]);

  useEffect(() => {
    const released = () => {
      if (!held.current) return;
      held.current = false;
      look();
    };
    const ends = ["pointerup", "pointercancel", "blur"];
    ends.forEach((name) => window.addEventListener(name, released));
    return () => {
      ends.forEach((name) => window.removeEventListener(name, released));
      clearTimeout(later.current);
    };
  }, [look]);

  /** A scroll of the user's: the flag follows the distance to the end. */
  const judge = useCallback(
    (box: HTMLElement) => {
      const distance = box.scrollHeight - box.scrollTop - box.clientHeight;
      const was = stick.current;
      stick.current = distance < STICK_DISTANCE;
      // A view right at the end was put there, or clamped there: nothing to wait for.
      if (distance > 1) noteUserScroll(box);
      settleScroll(box);
      // Put right at the end: the parts that scroll brought into view may
      // take their measured heights in the same frame and move the end on,
      // which the watch, having last seen the mark out of view, would not
      // report. (A view left a little above the end stays where it was put.)
      if (!was && distance <= 1) look();
    },
    [look],
  );

  useEffect(() => {
    const box = scroller.current;
    const mark = end.current;
    if (box === null || mark === null || typeof IntersectionObserver === "undefined") return;
    settleScroll(box);
    const watch = new IntersectionObserver(
      (entries) => {
        const entry = entries.at(-1);
        if (entry === undefined || entry.isIntersecting || !stick.current || held.current) return;
        // A scroll of the user's whose event has not come yet.
        if (movedByOther(box)) judge(box);
        if (!stick.current) return;
        const wait = userScrolling(box);
        if (wait > 0) {
          clearTimeout(later.current);
          later.current = setTimeout(look, wait);
          return;
        }
        const before = box.scrollTop;
        placeScroll(box, box.scrollHeight);
        if (box.scrollTop !== before) look();
      },
      { root: box },
    );
    observer.current = watch;
    watch.observe(mark);
    return () => {
      watch.disconnect();
      observer.current = null;
    };
  }, [scroller, end, look, judge]);

  /** After a change of the conversation: the end is looked at again while the flag is set. */
  const follow = useCallback(() => {
    if (stick.current) look();
  }, [look]);

  /**
   * Sets the flag for a chat opened or a message sent: the view follows the
   * end from now on, and a scroll just before does not hold the jump back.
   */
  const stickToEnd = useCallback(() => {
    stick.current = true;
    if (scroller.current !== null) {
      settleScroll(scroller.current);
      forgetUserScroll(scroller.current);
    }
  }, [scroller]);

  const handlers = {
    onPointerDown: () => {
      held.current = true;
    },
    onScroll: (event: { currentTarget: HTMLElement }) => {
      if (movedByOther(event.currentTarget)) judge(event.currentTarget);
    },
    /**
     * End and Ctrl+End go to the end and follow it. The page's own scroll
     * would stop at the end it knew when the key was pressed, short of the end
     * once the parts it brings into view take their measured heights.
     */
    onKeyDown: (event: ReactKeyboardEvent<HTMLElement>) => {
      if (event.defaultPrevented || typesText(event.target)) return;
      const box = event.currentTarget;
      if (event.key === "Home" && !event.shiftKey && !event.altKey && !event.metaKey) {
        // Home and Ctrl+Home go to the start at once, as End goes to the end:
        // the engine's own scroll for Ctrl+Home may not reach a box of the page.
        event.preventDefault();
        stick.current = false;
        noteUserScroll(box);
        placeScroll(box, 0);
        return;
      }
      if (scrollsUp(event)) {
        // The page scrolls the box itself, a few steps a frame apart: a jump
        // to the end as the answer grows would stop it before its first step.
        // Following stops at once; back near the end, the scroll takes it up
        // again. With nothing above the view, the key moves nothing.
        if (box.scrollTop > 0) {
          stick.current = false;
          noteUserScroll(box);
        }
        return;
      }
      if (event.key !== "End" || event.shiftKey || event.altKey || event.metaKey) return;
      event.preventDefault();
      stickToEnd();
      placeScroll(box, box.scrollHeight);
      look();
    },
  };
  return { stickToEnd, follow, handlers };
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
