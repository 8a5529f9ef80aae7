import "./components/theme.css";
import "./app/app.css";

import { StrictMode } from "react";
import { createRoot } from "react-dom/client";

import { invoke, startBridge } from "./api";
import { App, framePartLoaders } from "./app/App";
import { finishSplash, setSplashText } from "./app/splash";
import { handleEditorCancellations } from "./components/editor/cancellation";
import { tabViewLoaders } from "./features/tabs";
import { commonMessages, startLanguage, translator } from "./i18n";
import { preloadWhenIdle } from "./lib/lazyPart";

const startedAt = performance.now();
handleEditorCancellations();
startBridge();
startLanguage();
const t = translator(commonMessages);
setSplashText("splash-status", t("splash.starting"));
setSplashText("splash-tagline", t("splash.tagline"));
invoke("plugin:app|version").then(
  (version) => setSplashText("splash-version", `v${version}`),
  () => {
    // Without a version the line stays empty; the page works the same.
  },
);

const onShown = () => {
  finishSplash(startedAt, t("splash.ready"));
  preloadWhenIdle([...framePartLoaders, ...tabViewLoaders]);
};
const root = document.getElementById("root");
if (root !== null) {
  createRoot(root).render(
    <StrictMode>
      <App onShown={onShown} />
    </StrictMode>,
  );
}
