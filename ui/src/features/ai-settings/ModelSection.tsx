/** The provider, model, base address and API key of the copilot, with the connection test. */
import { useId } from "react";

import type { ProviderId, SettingsInput, SettingsView } from "../../api";
import { Button } from "../../components/Button";
import { Badge } from "../../components/EmptyState";
import { LabelledField, SegmentedChoice } from "../../components/forms";
import { commonMessages, useTranslator } from "../../i18n";
import { MODEL_SUGGESTIONS } from "./form";
import { aiSettingsMessages } from "./messages";

export interface TestResult {
  ok: boolean;
  text: string;
}

export interface ModelSectionProps {
  view: SettingsView;
  form: SettingsInput;
  onForm: (form: SettingsInput) => void;
  keyInput: string;
  onKey: (key: string) => void;
  testing: boolean;
  testResult: TestResult | null;
  onTest: () => void;
  onRemoveKey: () => void;
}

export function ModelSection(props: ModelSectionProps) {
  const { view, form, onForm, keyInput, onKey, testing, testResult } = props;
  const t = useTranslator(aiSettingsMessages);
  const tc = useTranslator(commonMessages);
  const listId = useId();
  const provider = form.provider;
  const keySaved = provider !== "ollama" && view.keysSaved[provider];

  return (
    <section className="ai-section">
      <h3 className="ai-section-title">{t("aiSettings.model")}</h3>
      <SegmentedChoice<ProviderId>
        value={provider}
        options={[
          { value: "anthropic", label: "Anthropic" },
          { value: "openai", label: "OpenAI" },
          { value: "ollama", label: t("aiSettings.ollamaLocal") },
        ]}
        onChange={(value) => onForm({ ...form, provider: value })}
      />
      <LabelledField label={t("aiSettings.modelField")}>
        <input
          className="field-mono"
          list={listId}
          value={form.models[provider]}
          onChange={(event) => onForm({ ...form, models: { ...form.models, [provider]: event.target.value } })}
        />
        <datalist id={listId}>
          {MODEL_SUGGESTIONS[provider].map((name) => (
            <option key={name} value={name} />
          ))}
        </datalist>
      </LabelledField>
      {provider !== "anthropic" && (
        <LabelledField label={t("aiSettings.baseUrl")}>
          <input
            className="field-mono"
            value={provider === "openai" ? form.openaiBaseUrl : form.ollamaBaseUrl}
            onChange={(event) =>
              onForm(
                provider === "openai"
                  ? { ...form, openaiBaseUrl: event.target.value }
                  : { ...form, ollamaBaseUrl: event.target.value },
              )
            }
          />
        </LabelledField>
      )}
      {provider !== "ollama" && (
        <LabelledField label={t("aiSettings.apiKey")} hint={t("aiSettings.apiKeyHint")}>
          <span className="ai-key-row">
            <input
              type="password"
              className="field-mono"
              autoComplete="off"
              value={keyInput}
              placeholder={keySaved ? t("aiSettings.keySavedPlaceholder") : t("aiSettings.keyPlaceholder")}
              onChange={(event) => onKey(event.target.value)}
            />
            {keySaved && <Badge tone="accent">{t("aiSettings.keySaved")}</Badge>}
            {keySaved && <Button size="sm" label={tc("common.remove")} onClick={props.onRemoveKey} />}
          </span>
        </LabelledField>
      )}
      <div className="ai-test-row">
        <Button size="sm" loading={testing} label={t("aiSettings.test")} onClick={props.onTest} />
        {testResult !== null && (
          <span className={`selectable ${testResult.ok ? "accent" : "danger"}`} data-testid="ai-test-result">
            {testResult.text}
          </span>
        )}
      </div>
    </section>
  );
}
