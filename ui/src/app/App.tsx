/**
 * The application root: the main area (the connect screen, or the workspace of
 * tabs) above the status bar, and the overlays mounted once above everything.
 */
import { useEffect } from "react";
import { listen } from "../api";
import type { McpStatus } from "../api/commands-frame";
import { ConfirmDialog } from "../components/ConfirmDialog";
import { EmptyState } from "../components/EmptyState";
import { ZapIcon } from "../components/icons";
import { ToastStack } from "../components/ToastStack";
import { ConnectScreen } from "../features/connect/ConnectScreen";
import { VaultPrompt } from "../features/vault/VaultPrompt";
import { commonMessages, failureText, viewTranslator } from "../i18n";
import { appStore, useAppStore } from "../state/app";
import { StatusBar } from "./StatusBar";

export interface AppProps {
  /** Called once, after the application's first render has reached the page. */
  onShown: () => void;
}

export function App({ onShown }: AppProps) {
  const connectScreen = useAppStore((s) => s.showConnect || s.connections.length === 0);

  useEffect(() => {
    onShown();
  }, [onShown]);

  useMcpStatusToasts();

  return (
    <main className="app">
      <div className="app-row">
        <div className="app-main">{connectScreen ? <ConnectScreen /> : <Workspace />}</div>
      </div>
      <StatusBar />
      <VaultPrompt />
      <ConfirmDialog />
      <ToastStack />
    </main>
  );
}

/** The tab area; with no tab open it invites the user to pick something in the navigator. */
function Workspace() {
  const t = viewTranslator(commonMessages);
  return (
    <div className="workspace">
      <EmptyState
        icon={<ZapIcon size={28} className="accent" />}
        title={t("app.selectTitle")}
        body={t("app.selectBody")}
      />
    </div>
  );
}

/** Every failure of the MCP endpoint shows as an error toast. */
function useMcpStatusToasts() {
  useEffect(() => {
    let stop: (() => Promise<void>) | undefined;
    let gone = false;
    listen<McpStatus>("mcp-status", (event) => {
      const error = event.payload?.error;
      if (error !== null && error !== undefined) appStore.toast("error", `MCP: ${failureText(error)}`);
    }).then(
      (unlisten) => {
        if (gone) void unlisten().catch(() => undefined);
        else stop = unlisten;
      },
      () => undefined, // without events the rest of the interface works the same
    );
    return () => {
      gone = true;
      void stop?.().catch(() => undefined);
    };
  }, []);
}
