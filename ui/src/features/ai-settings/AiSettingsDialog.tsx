/**
 * The AI and MCP settings: provider, model and key of the copilot, when tool
 * calls need approval, and the local MCP endpoint for external agents. The
 * dialog edits a copy of the settings and sends it on Save; an API key goes
 * to the vault and never comes back.
 */
import "./ai-settings.css";

import { useEffect, useState } from "react";

import type { ApprovalMode, SettingsInput, SettingsView } from "../../api";
import { Button } from "../../components/Button";
import { Modal } from "../../components/Modal";
import { useSubscription } from "../../hooks/useBackendEvent";
import { useFailure } from "../../hooks/useFailure";
import { commonMessages, failureText, useTranslator } from "../../i18n";
import { copyText } from "../../lib/platform";
import { useAppStore } from "../../state/app";
import type { CopilotApi } from "../copilot";
import { copilotMessages } from "../copilot/messages";
import { withVaultPrompt } from "../vault";
import { formFromView, portUsable, TEST_REPLY_CHARS } from "./form";
import { McpSection } from "./McpSection";
import { ModelSection, type TestResult } from "./ModelSection";

export interface AiSettingsDialogProps {
  api: CopilotApi;
  onClose: () => void;
  /** Called with the settings after every save. */
  onSaved: (view: SettingsView) => void;
}

const APPROVALS: readonly ApprovalMode[] = ["ask", "dangerous", "auto"];

export function AiSettingsDialog({ api, onClose, onSaved }: AiSettingsDialogProps) {
  const t = useTranslator(copilotMessages);
  const tc = useTranslator(commonMessages);
  const [view, setView] = useState<SettingsView | null>(null);
  const [form, setForm] = useState<SettingsInput | null>(null);
  const [keyInput, setKeyInput] = useState("");
  const [busy, setBusy] = useState<"save" | "test" | null>(null);
  // The test's answer and failure are kept as they came and drawn in the current language.
  const [testReply, setTestReply] = useState<string | null>(null);
  const testFailure = useFailure();
  const { set: setTestFailure, clear: clearTestFailure } = testFailure;

  useEffect(() => {
    let gone = false;
    api.settings().then(
      (answer) => {
        if (gone) return;
        setView(answer);
        setForm(formFromView(answer));
      },
      () => undefined,
    );
    return () => {
      gone = true;
    };
  }, [api]);
  useSubscription(api.onMcpStatus, (mcp) => setView((current) => (current === null ? current : { ...current, mcp })));

  if (view === null || form === null) return null;
  const clearTest = () => {
    setTestReply(null);
    clearTestFailure();
  };
  const testResult: TestResult | null =
    testReply !== null
      ? { ok: true, text: t("aiSettings.testReply", { text: testReply.slice(0, TEST_REPLY_CHARS) }) }
      : testFailure.text !== ""
        ? { ok: false, text: testFailure.text }
        : null;
  const toast = useAppStore.getState().toast;

  const editForm = (next: SettingsInput) => {
    if (next.provider !== form.provider) clearTest();
    setForm(next);
  };

  const save = async () => {
    // An endpoint on port 0 would listen on a port nobody knows, and the client configurations would be wrong.
    if (form.mcpEnabled && !portUsable(form.mcpPort)) {
      toast("error", t("aiSettings.portInvalid"));
      return;
    }
    setBusy("save");
    // The settings stay saved when the key cannot be stored; the panel is told so.
    let saved: SettingsView | null = null;
    try {
      saved = await api.saveSettings(form);
      setView(saved);
      const key = keyInput.trim();
      if (key !== "" && form.provider !== "ollama") {
        const provider = form.provider;
        await withVaultPrompt(() => api.setKey(provider, keyInput));
      }
      const next = key !== "" ? await api.settings() : saved;
      setView(next);
      setKeyInput("");
      onSaved(next);
      toast("success", t("aiSettings.saved"));
    } catch (error) {
      if (saved !== null) onSaved(saved);
      toast("error", failureText(error));
    } finally {
      setBusy(null);
    }
  };

  const test = async () => {
    setBusy("test");
    clearTest();
    try {
      const key = keyInput.trim() === "" ? undefined : keyInput;
      setTestReply(await withVaultPrompt(() => api.test(form, key)));
    } catch (error) {
      setTestFailure(error);
    } finally {
      setBusy(null);
    }
  };

  const confirm = useAppStore.getState().confirm;

  const removeKey = async () => {
    const provider = form.provider;
    if (provider === "ollama") return;
    const agreed = await confirm({
      title: t("aiSettings.removeKeyTitle"),
      message: t("aiSettings.removeKeyMessage", { provider }),
      danger: true,
      confirmText: tc("common.remove"),
    });
    if (!agreed) return;
    try {
      const next = await withVaultPrompt(() => api.setKey(provider, null));
      setView(next);
      // The panel shows at once that a key is needed again.
      onSaved(next);
    } catch (error) {
      toast("error", failureText(error));
    }
  };

  const newToken = async () => {
    const agreed = await confirm({
      title: t("aiSettings.regenTitle"),
      message: t("aiSettings.regenMessage"),
      danger: true,
      confirmText: t("aiSettings.regenConfirm"),
    });
    if (!agreed) return;
    try {
      setView(await api.regenerateToken());
    } catch (error) {
      toast("error", failureText(error));
    }
  };

  const copy = (text: string) => {
    copyText(text).then(
      () => toast("info", tc("common.copied")),
      (error: unknown) => toast("error", failureText(error)),
    );
  };

  return (
    <Modal
      title={t("aiSettings.title")}
      width={720}
      onClose={onClose}
      testId="ai-settings"
      footer={
        <>
          <Button label={tc("common.close")} onClick={onClose} />
          <Button variant="primary" loading={busy === "save"} label={tc("common.save")} onClick={() => void save()} />
        </>
      }
    >
      <div className="ai-settings">
        <ModelSection
          view={view}
          form={form}
          onForm={editForm}
          keyInput={keyInput}
          onKey={setKeyInput}
          testing={busy === "test"}
          testResult={testResult}
          onTest={() => void test()}
          onRemoveKey={() => void removeKey()}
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
                  onChange={() => setForm({ ...form, approval: mode })}
                />
                <span>{t(`aiSettings.approval.${mode}`)}</span>
              </label>
            ))}
          </div>
          <p className="ai-hint">{t("aiSettings.approvalHint")}</p>
        </section>
        <McpSection view={view} form={form} onForm={setForm} onCopy={copy} onNewToken={() => void newToken()} />
      </div>
    </Modal>
  );
}
