/** What the whole page does for the copilot: the Ctrl+I toggle and the MCP failure toast. */
import { useEffect } from "react";

import { useBackendEvent } from "../../hooks/useBackendEvent";
import { failureText } from "../../i18n";
import { useAppStore } from "../../state/app";
import { useCopilotStore } from "./store";

/** Ctrl+I, or Cmd+I, anywhere in the page toggles the copilot panel; opened, it has the focus in its message field. */
export function useCopilotShortcut(): void {
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (!(event.ctrlKey || event.metaKey) || event.altKey || event.key.toLowerCase() !== "i") return;
      event.preventDefault();
      event.stopPropagation();
      useCopilotStore.getState().toggleFromKeys();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, []);
}

/** Every report of the MCP endpoint that carries an error shows it in a toast. */
export function useMcpFailureToast(): void {
  useBackendEvent("mcp-status", (status) => {
    if (status.error !== null && status.error !== undefined) {
      useAppStore.getState().toast("error", `MCP: ${failureText(status.error)}`);
    }
  });
}
