/**
 * The row of open tabs above the main area: icon, title and a second line,
 * a strip in the connection's colour on the active tab, and closing by the
 * close button or a middle click.
 */
import "./tabs.css";

import { useEffect, useRef } from "react";

import { IconButton } from "../../components/Button";
import { CloseIcon } from "../../components/icons";
import { commonMessages, translator, useLang } from "../../i18n";
import { type OpenConnection, type Tab, useAppStore } from "../../state/app";
import { OPEN_DEFAULT_COLOR } from "../connect";
import { tabIcon, tabTitle } from "./kinds";

function secondLine(tab: Tab, connection: OpenConnection | undefined): string | undefined {
  if (tab.kind === "collection") return tab.db;
  // Views of a whole server name it, so that those of two servers differ.
  if (tab.kind === "performance" || tab.kind === "cluster") return connection?.name;
  return undefined;
}

function tooltip(tab: Tab, connection: OpenConnection | undefined): string {
  const base = `${connection?.name ?? ""} › ${tab.db ?? ""}`;
  return tab.coll !== undefined ? `${base}.${tab.coll}` : base;
}

export function TabBar() {
  useLang();
  const tc = translator(commonMessages);
  const tabs = useAppStore((s) => s.tabs);
  const activeTabId = useAppStore((s) => s.activeTabId);
  const connections = useAppStore((s) => s.connections);
  const setActiveTab = useAppStore((s) => s.setActiveTab);
  const closeTab = useAppStore((s) => s.closeTab);
  const bar = useRef<HTMLDivElement>(null);
  // The active tab is always brought into view, however it became active.
  useEffect(() => {
    const element = bar.current?.querySelector<HTMLElement>(".tab.active");
    element?.scrollIntoView({ block: "nearest", inline: "nearest" });
  }, [activeTabId, tabs.length]);
  if (tabs.length === 0) return null;

  return (
    <div ref={bar} className="tab-bar" role="tablist" data-testid="tab-bar">
      {tabs.map((tab) => {
        const connection = connections.find((c) => c.connId === tab.connId);
        const active = tab.id === activeTabId;
        const second = secondLine(tab, connection);
        const title = tabTitle(tab);
        return (
          <div
            key={tab.id}
            role="tab"
            aria-selected={active}
            tabIndex={active ? 0 : -1}
            className={active ? "tab active" : "tab"}
            title={tooltip(tab, connection)}
            data-testid="tab"
            style={active ? { borderTopColor: connection?.color ?? OPEN_DEFAULT_COLOR } : undefined}
            onClick={() => setActiveTab(tab.id)}
            onKeyDown={(event) => {
              if (event.key === "Enter" || event.key === " ") setActiveTab(tab.id);
            }}
            onMouseDown={(event) => {
              // A middle press would start the browser's auto-scroll.
              if (event.button === 1) event.preventDefault();
            }}
            onAuxClick={(event) => {
              if (event.button === 1) closeTab(tab.id);
            }}
          >
            <span className="tab-icon">{tabIcon(tab.kind)}</span>
            <span className="tab-text">
              <span className="tab-title">{title}</span>
              {second !== undefined && <span className="tab-second">{second}</span>}
            </span>
            <IconButton
              title={tc("common.close")}
              className="tab-close"
              onClick={(event) => {
                event.stopPropagation();
                closeTab(tab.id);
              }}
            >
              <CloseIcon size={12} />
            </IconButton>
          </div>
        );
      })}
    </div>
  );
}
