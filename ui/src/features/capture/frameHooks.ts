/** What the whole page does for query-pattern captures: the notice of a restore the user did not start. */
import { useBackendEvent } from "../../hooks/useBackendEvent";
import { useTranslator } from "../../i18n";
import { formatNumber } from "../../lib/format";
import { useAppStore } from "../../state/app";
import { captureMessages } from "./messages";

/**
 * A connection that put back the profiler settings a capture cut short left on its server (after a
 * crash or an outage) says so in a toast: the user did not ask for that change.
 */
export function useCaptureRestoredToast(): void {
  const t = useTranslator(captureMessages);
  useBackendEvent("capture-restored", (restored) => {
    useAppStore.getState().toast(
      "info",
      t("capture.restoredLeft", {
        server: restored.server,
        ms: formatNumber(restored.slowMs),
        rate: String(restored.sampleRate),
      }),
    );
  });
}
