/** The message field with the send or stop button, and the provider line under it. */
import { type RefObject, useLayoutEffect, useRef } from "react";

import { IconButton } from "../../components/Button";
import { useTranslator } from "../../i18n";
import { SendIcon, StopIcon } from "./icons";
import { copilotMessages } from "./messages";
import { usePanel, usePanelActions } from "./panelStore";

const MAX_HEIGHT = 160;

/**
 * Whether a key belongs to an input method's composition. WebKit ends the
 * composition before the Enter that confirms it arrives, and marks that key
 * only by the code 229.
 */
function composing(event: KeyboardEvent): boolean {
  return event.isComposing || event.keyCode === 229;
}

export interface ComposerProps {
  field: RefObject<HTMLTextAreaElement | null>;
  /** Called when the user sends, so the conversation sticks to its end. */
  onSend: () => void;
}

export function Composer({ field, onSend }: ComposerProps) {
  const t = useTranslator(copilotMessages);
  const actions = usePanelActions();
  const input = usePanel((s) => s.input);
  const busy = usePanel((s) => s.busy);
  const settings = usePanel((s) => s.settings);

  // The field grows with its text up to MAX_HEIGHT. While the text only grows
  // the field is measured as it is; the rest of the panel is laid out again
  // only when the field's height changes.
  const before = useRef(input);
  useLayoutEffect(() => {
    const area = field.current;
    const grew = input.length >= before.current.length;
    before.current = input;
    if (area === null) return;
    if (grew && area.scrollHeight <= area.clientHeight) return;
    if (!grew) area.style.height = "auto";
    area.style.height = `${Math.min(area.scrollHeight, MAX_HEIGHT)}px`;
  }, [input, field]);

  const send = () => {
    if (actions.sendInput()) onSend();
  };
  const provider = settings?.provider;

  return (
    <div className="copilot-composer">
      <div className="copilot-composer-row">
        <textarea
          ref={field}
          rows={1}
          value={input}
          placeholder={t("copilot.placeholder")}
          aria-label={t("copilot.placeholder")}
          onChange={(event) => actions.setInput(event.target.value)}
          onKeyDown={(event) => {
            if (event.key !== "Enter" || event.shiftKey || composing(event.nativeEvent)) return;
            event.preventDefault();
            send();
          }}
        />
        {busy ? (
          <IconButton title={t("copilot.stop")} className="copilot-stop" onClick={() => actions.stop()}>
            <StopIcon size={14} />
          </IconButton>
        ) : (
          <IconButton title={t("copilot.send")} disabled={input.trim() === ""} onClick={send}>
            <SendIcon size={14} />
          </IconButton>
        )}
      </div>
      {settings !== null && provider !== undefined && (
        <div className="copilot-provider muted" data-testid="copilot-provider">
          <span className="mono">
            {provider} · {settings.models[provider]}
          </span>
          {provider !== "ollama" && !settings.keysSaved[provider] && (
            <button type="button" className="link-button" onClick={() => actions.showSettings(true)}>
              {t("copilot.setupKey")}
            </button>
          )}
        </div>
      )}
    </div>
  );
}
