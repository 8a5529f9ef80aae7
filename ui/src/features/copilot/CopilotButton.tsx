/** The copilot's button at the right end of the status bar: toggles the panel. */
import { commonMessages, useTranslator } from "../../i18n";
import { SparklesIcon } from "./icons";
import { useCopilotStore } from "./store";

export function CopilotButton() {
  const t = useTranslator(commonMessages);
  const open = useCopilotStore((s) => s.open);
  return (
    <button
      type="button"
      className={open ? "status-button accent" : "status-button"}
      title={t("status.copilotTip")}
      aria-pressed={open}
      onClick={() => useCopilotStore.getState().toggle()}
    >
      <SparklesIcon size={12} />
      {t("status.copilot")}
    </button>
  );
}
