/**
 * The AI and MCP settings: provider, model and key of the copilot, when tool
 * calls need approval, and the local MCP endpoint for external agents. Its
 * state and actions are in store.ts, made per opening.
 */
import "./ai-settings.css";

import { useEffect, useRef, useState } from "react";

import type { ApprovalMode, SettingsView } from "../../api";
import { Modal } from "../../components/Modal";
import { ModalActions } from "../../components/ModalActions";
import { useSubscription } from "../../hooks/useBackendEvent";
import { commonMessages, failureText, useLang, useTranslator } from "../../i18n";
import { copyText } from "../../lib/desktopShell";
import { useAppStore } from "../../state/app";
import { withVaultPrompt } from "../vault";
import { aiSettingsApi } from "./api";
import { TEST_REPLY_CHARS } from "./form";
import { McpSection } from "./McpSection";
import { aiSettingsMessages } from "./messages";
import { ModelSection, type TestResult } from "./ModelSection";
import { AiSettingsStoreContext, createAiSettingsStore, useAiSettings, useAiSettingsActions } from "./store";

export interface AiSettingsDialogProps {
  onClose: () => void;
  /** Called with the settings after every save. */
  onSaved: (view: SettingsView) => void;
}

const APPROVALS: readonly ApprovalMode[] = ["ask", "dangerous", "auto"];

export function AiSettingsDialog(props: AiSettingsDialogProps) {
  const saved = useRef(props.onSaved);
  saved.current = props.onSaved;
  const [store] = useState(() =>
    createAiSettingsStore(aiSettingsApi, {
      toast: (kind, message) => useAppStore.getState().toast(kind, message),
      confirm: (request) => useAppStore.getState().confirm(request),
      withVault: withVaultPrompt,
      copyText,
      saved: (view) => saved.current(view),
    }),
  );
  useEffect(() => {
    void store.getState().load();
  }, [store]);
  useSubscription(aiSettingsApi.onMcpStatus, (mcp) => store.getState().setMcp(mcp));
  return (
    <AiSettingsStoreContext.Provider value={store}>
      <AiSettingsBody onClose={props.onClose} />
    </AiSettingsStoreContext.Provider>
  );
}

function AiSettingsBody({ onClose }: { onClose: () => void }) {
  const t = useTranslator(aiSettingsMessages);
  const tc = useTranslator(commonMessages);
  const actions = useAiSettingsActions();
  const view = useAiSettings((s) => s.view);
  const form = useAiSettings((s) => s.form);
  const keyInput = useAiSettings((s) => s.keyInput);
  const busy = useAiSettings((s) => s.busy);
  const testReply = useAiSettings((s) => s.testReply);
  const testFailure = useAiSettings((s) => s.testFailure);
  // Drawn from the failure on every render, so a language switch reaches it.
  useLang();

  if (view === null || form === null) return null;
  const failure = testFailure === null ? "" : failureText(testFailure.failure);
  const testResult: TestResult | null =
    testReply !== null
      ? { ok: true, text: t("aiSettings.testReply", { text: testReply.slice(0, TEST_REPLY_CHARS) }) }
      : failure !== ""
        ? { ok: false, text: failure }
        : null;

  return (
    <Modal
      title={t("aiSettings.title")}
      width={720}
      onClose={onClose}
      testId="ai-settings"
      footer={
        <ModalActions
          cancelLabel={tc("common.close")}
          busy={busy === "save"}
          label={tc("common.save")}
          onConfirm={() => void actions.save()}
          onCancel={onClose}
        />
      }
    >
      <div className="ai-settings">
        <ModelSection
          view={view}
          form={form}
          onForm={actions.setForm}
          keyInput={keyInput}
          onKey={actions.setKeyInput}
          testing={busy === "test"}
          testResult={testResult}
          onTest={() => void actions.test()}
          onRemoveKey={() => void actions.removeKey()}
        />
        <section className="ai-section">
          <h3 className="ai-section-title">{t("aiSettings.approval")}</h3>
          <div role="radiogroup" className="ai-approvals">
            {APPROVALS.map((mode) => (
              <label key={mode} className="checkbox">
                <input
                  type="radio"
                  name="ai-approval"
                  checked={form.approval === mode}
                  onChange={() => actions.setForm({ ...form, approval: mode })}
                />
                <span>{t(`aiSettings.approval.${mode}`)}</span>
              </label>
            ))}
          </div>
          <p className="ai-hint">{t("aiSettings.approvalHint")}</p>
        </section>
        <McpSection
          view={view}
          form={form}
          onForm={actions.setForm}
          onCopy={actions.copy}
          onNewToken={() => void actions.newToken()}
        />
      </div>
    </Modal>
  );
}
