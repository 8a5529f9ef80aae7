/**
 * A connection's tools tab: dump, restore, export and import, one pane each.
 * Every pane stays mounted while another is shown, so a running job and a
 * half-filled form survive switching; each reopening of the tab from the
 * navigator hands its database, collection and tool to the panes again.
 */
import "./tools.css";

import { type ReactNode, useEffect, useMemo, useState } from "react";

import { useTranslator } from "../../i18n";
import { type Tab, useAppStore } from "../../state/app";
import { type ToolsApi, toolsApi } from "./api";
import { useDatabaseNames } from "./choices";
import { DumpPane } from "./DumpPane";
import { toolsMessages } from "./messages";
import { type PaneKind, PANES, presetOf } from "./model";
import { RestorePane } from "./RestorePane";
import { TransferPane } from "./TransferPane";

export function ToolsView({ tab, api = toolsApi }: { tab: Tab; api?: ToolsApi }) {
  const t = useTranslator(toolsMessages);
  const connId = tab.connId;
  const name = useAppStore((s) => s.connections.find((c) => c.connId === connId)?.name ?? "");
  const databases = useDatabaseNames(api, connId);
  const [active, setActive] = useState<PaneKind>(tab.tool ?? "dump");
  // A new object only when the tab is opened again, so panes apply it once.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const preset = useMemo(() => presetOf(tab), [tab.nonce]);

  useEffect(() => {
    if (preset.tool !== undefined) setActive(preset.tool);
  }, [preset]);

  const panes: Record<PaneKind, ReactNode> = {
    dump: <DumpPane api={api} connId={connId} databases={databases} preset={preset} />,
    restore: <RestorePane api={api} connId={connId} databases={databases} preset={preset} />,
    export: <TransferPane mode="export" api={api} connId={connId} databases={databases} preset={preset} />,
    import: <TransferPane mode="import" api={api} connId={connId} databases={databases} preset={preset} />,
  };

  return (
    <div className="tools-view" data-testid="tools-view">
      <header className="tools-header">
        <h2>{t("tools.title")}</h2>
        <div className="muted">{name !== "" ? `${name} · ${t("tools.subtitle")}` : t("tools.subtitle")}</div>
      </header>
      <div className="tools-body">
        <nav className="tools-nav" aria-label={t("tools.title")}>
          {PANES.map((pane) => (
            <button
              key={pane}
              type="button"
              className={pane === active ? "tools-nav-item active" : "tools-nav-item"}
              aria-current={pane === active ? "page" : undefined}
              onClick={() => setActive(pane)}
            >
              <span className="tools-nav-title">{t(`tools.${pane}`)}</span>
              <span className="tools-nav-desc">{t(`tools.${pane}.desc`)}</span>
            </button>
          ))}
        </nav>
        <div className="tools-panes">
          {PANES.map((pane) => (
            <div key={pane} className="tools-pane-wrap" hidden={pane !== active}>
              {panes[pane]}
            </div>
          ))}
        </div>
      </div>
    </div>
  );
}
