/**
 * Mounted once at the root: sends the screen record to the back end 250 ms
 * after the last change of tabs, connections, language or published parts,
 * or after the user pressed a key or a pointer on the page. A record says
 * whether the user acted on the page since the last one: each page of the
 * program has its own screen, and the back end's "page used last" is the
 * last to send one with a user's action, never a page whose live data
 * alone changed. A back end that started the page afresh has forgotten its
 * screen: the record goes again. Failures are ignored; nothing is retried.
 */
import { useCallback, useEffect, useRef } from "react";

import { type OnScreenForgotten, onScreenForgotten, type SendScreen, sendScreen } from "../api/screen";
import { tabMessages } from "../features/tabs/messages";
import { isMessageKey, translator, useLang } from "../i18n";
import { useAppStore } from "../state/app";
import { usePartsStore } from "../state/parts";
import { type ScreenKey, screenRecord } from "./screen";
import { screenMessages } from "./screenMessages";

export const SCREEN_DELAY_MS = 250;

const screenText = translator(screenMessages);
const tabText = translator(tabMessages);

/** A screen's name: the tab kinds keep the tab bar's names. */
function t(key: ScreenKey): string {
  return isMessageKey(tabMessages, key) ? tabText(key) : screenText(key as Exclude<ScreenKey, `tab.${string}`>);
}

export function ScreenTracker({
  send = sendScreen,
  forgotten = onScreenForgotten,
}: {
  send?: SendScreen;
  forgotten?: OnScreenForgotten;
}) {
  const lang = useLang();
  const tabs = useAppStore((s) => s.tabs);
  const activeTabId = useAppStore((s) => s.activeTabId);
  const connections = useAppStore((s) => s.connections);
  const showConnect = useAppStore((s) => s.showConnect);
  const parts = usePartsStore((s) => s.parts);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const latest = useRef<Record<string, unknown> | undefined>(undefined);
  const used = useRef(false);

  const schedule = useCallback(() => {
    clearTimeout(timer.current);
    timer.current = setTimeout(() => {
      const view = latest.current;
      if (view === undefined) return;
      const byUser = used.current;
      used.current = false;
      send(view, byUser).catch(() => undefined);
    }, SCREEN_DELAY_MS);
  }, [send]);

  useEffect(() => {
    latest.current = screenRecord({ tabs, activeTabId, connections, showConnect }, parts, (key) => t(key), new Date());
    schedule();
  }, [tabs, activeTabId, connections, showConnect, parts, lang, schedule]);

  useEffect(() => {
    const acted = () => {
      used.current = true;
      schedule();
    };
    window.addEventListener("keydown", acted, true);
    window.addEventListener("pointerdown", acted, true);
    return () => {
      window.removeEventListener("keydown", acted, true);
      window.removeEventListener("pointerdown", acted, true);
    };
  }, [schedule]);

  useEffect(() => forgotten(schedule), [forgotten, schedule]);

  useEffect(() => () => clearTimeout(timer.current), []);
  return null;
}
