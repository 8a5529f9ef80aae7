/**
 * The application root: the main area (the connect screen, or the workspace of
 * tabs) above the status bar, and the overlays mounted once above everything.
 */
import { useEffect, useState } from "react";

import { ConfirmDialog } from "../components/ConfirmDialog";
import { ToastStack } from "../components/ToastStack";
import { LeftCapturesNotice, useCaptureRestoredToast } from "../features/capture";
import { ConnectScreen } from "../features/connect";
import { CopilotPanel } from "../features/copilot";
import { useCopilotShortcut, useMcpFailureToast } from "../features/copilot";
import { useCopilotStore } from "../features/copilot";
import { Navigator } from "../features/navigator";
import { VaultPrompt } from "../features/vault";
import { Workspace } from "../features/workspace";
import { useAppStore } from "../state/app";
import { AboutBox } from "./AboutBox";
import { ScreenTracker } from "./ScreenTracker";
import { StatusBar } from "./StatusBar";

export interface AppProps {
  /** Called once, after the application's first render has reached the page. */
  onShown: () => void;
}

export function App({ onShown }: AppProps) {
  const connectScreen = useAppStore((s) => s.showConnect || s.connections.length === 0);
  const anyOpen = useAppStore((s) => s.connections.length > 0);
  const [about, setAbout] = useState(false);
  const copilotOpen = useCopilotStore((s) => s.open);
  useCopilotShortcut();
  useMcpFailureToast();
  useCaptureRestoredToast();

  useEffect(() => {
    onShown();
  }, [onShown]);

  return (
    <main className="app">
      <LeftCapturesNotice />
      <div className="app-row">
        {anyOpen && <Navigator />}
        <div className="app-main">{connectScreen ? <ConnectScreen /> : <Workspace />}</div>
        {copilotOpen && <CopilotPanel />}
      </div>
      <StatusBar onAbout={() => setAbout(true)} />
      {about && <AboutBox onClose={() => setAbout(false)} />}
      <VaultPrompt />
      <ConfirmDialog />
      <ToastStack />
      <ScreenTracker />
    </main>
  );
}
