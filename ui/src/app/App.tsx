/**
 * The application root: the main area (the connect screen, or the workspace of
 * tabs) above the status bar, and the overlays mounted once above everything.
 */
import { Suspense, useEffect, useState } from "react";

import { ConfirmDialog } from "../components/ConfirmDialog";
import { ToastStack } from "../components/ToastStack";
import { LeftCapturesNotice, preloadPatternsView, useCaptureRestoredToast } from "../features/capture";
import { ConnectScreen } from "../features/connect";
import { CopilotPanel, preloadCopilotPanel } from "../features/copilot";
import { useCopilotShortcut, useMcpFailureToast } from "../features/copilot";
import { useCopilotStore } from "../features/copilot";
import { FenceWaitNotice, LateWritesNotice } from "../features/transfer/notices";
import { VaultPrompt } from "../features/vault";
import { Workspace } from "../features/workspace";
import { lazyPart } from "../lib/lazyPart";
import { useAppStore } from "../state/app";
import { AboutBox } from "./AboutBox";
import { ScreenTracker } from "./ScreenTracker";
import { StatusBar } from "./StatusBar";

// The navigator shows once a connection is open: it is not in the code the
// page starts with.
const loadNavigator = () => import("../features/navigator");
const Navigator = lazyPart(loadNavigator, "Navigator");

/** The loaders of the frame's parts that the first screen does not show, the navigator first. */
export const framePartLoaders = [loadNavigator, preloadCopilotPanel, preloadPatternsView];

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
      <LateWritesNotice />
      <FenceWaitNotice />
      <div className="app-row">
        {anyOpen && (
          <Suspense fallback={null}>
            <Navigator />
          </Suspense>
        )}
        <div className="app-main">{connectScreen ? <ConnectScreen /> : <Workspace />}</div>
        {copilotOpen && (
          <Suspense fallback={null}>
            <CopilotPanel />
          </Suspense>
        )}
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
