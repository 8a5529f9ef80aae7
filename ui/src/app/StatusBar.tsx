/**
 * The status bar: the connection in view on the left; the number of open
 * connections, the update notice, the vault, the language, the about box
 * and the copilot on the right.
 */
import { InfoIcon } from "../components/icons";
import { OPEN_DEFAULT_COLOR } from "../features/connect";
import { CopilotButton } from "../features/copilot";
import { VaultButton } from "../features/vault";
import { commonMessages, useTranslator } from "../i18n";
import { connectionInView, type Tab, useAppStore } from "../state/app";
import { LanguageSelector } from "./LanguageSelector";
import { UpdateNotice } from "./UpdateNotice";

export function targetText(tab: Tab | undefined): string | null {
  if (tab?.db === undefined) return null;
  return tab.coll !== undefined ? `${tab.db}.${tab.coll}` : tab.db;
}

export interface StatusBarProps {
  /** Opens the about box, which the root mounts among the dialogs. */
  onAbout: () => void;
}

export function StatusBar({ onAbout }: StatusBarProps) {
  const t = useTranslator(commonMessages);
  const connections = useAppStore((s) => s.connections);
  const unreachable = useAppStore((s) => s.unreachable);
  const active = useAppStore((s) => s.tabs.find((tab) => tab.id === s.activeTabId));

  const conn = connectionInView(connections, active);
  const target = conn !== undefined && active?.connId === conn.connId ? targetText(active) : null;
  const { server } = conn ?? {};

  return (
    <footer className="status-bar" data-testid="status-bar">
      <div className="status-left">
        {conn === undefined ? (
          <span className="muted">{t("status.disconnected")}</span>
        ) : (
          <>
            {unreachable.includes(conn.connId) ? (
              <span className="color-dot unreachable" data-testid="status-dot" />
            ) : (
              <span
                className="color-dot"
                data-testid="status-dot"
                style={{ background: conn.color ?? OPEN_DEFAULT_COLOR }}
              />
            )}
            <span className="status-name">{conn.name}</span>
            {server !== undefined && <span className="muted">MongoDB {server.version}</span>}
            {server !== undefined && (
              <span className="muted">
                {server.topology}
                {server.setName ? ` (${server.setName})` : ""}
              </span>
            )}
            {target !== null && <span className="mono status-target">{target}</span>}
          </>
        )}
      </div>
      <div className="status-right">
        <span className="muted">{t("status.activeConnections", { n: connections.length })}</span>
        <UpdateNotice />
        <VaultButton />
        <LanguageSelector />
        <button
          type="button"
          className="status-button"
          data-testid="about-button"
          title={t("status.about")}
          aria-label={t("status.about")}
          onClick={onAbout}
        >
          <InfoIcon size={12} />
        </button>
        <CopilotButton />
      </div>
    </footer>
  );
}
