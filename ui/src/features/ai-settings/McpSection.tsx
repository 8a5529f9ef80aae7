/** The local MCP endpoint: switch, port, status, token and the client configurations. */
import { useState } from "react";

import type { SettingsInput, SettingsView } from "../../api";
import { Button } from "../../components/Button";
import { Badge } from "../../components/EmptyState";
import { ErrorBox } from "../../components/ErrorBox";
import { Checkbox, LabelledField } from "../../components/forms";
import { commonMessages, failureText, useTranslator } from "../../i18n";
import { cliSnippet, jsonSnippet, parsePort } from "./form";
import { aiSettingsMessages } from "./messages";

export interface McpSectionProps {
  view: SettingsView;
  form: SettingsInput;
  onForm: (form: SettingsInput) => void;
  onCopy: (text: string) => void;
  onNewToken: () => void;
}

function Snippet({ label, text, onCopy, testId }: { label: string; text: string; onCopy: () => void; testId: string }) {
  const tc = useTranslator(commonMessages);
  return (
    <div className="labelled-field">
      <span className="labelled-field-label">{label}</span>
      <div className="ai-snippet">
        <pre className="selectable mono" data-testid={testId}>
          {text}
        </pre>
        <Button size="sm" label={tc("common.copy")} onClick={onCopy} />
      </div>
    </div>
  );
}

export function McpSection({ view, form, onForm, onCopy, onNewToken }: McpSectionProps) {
  const t = useTranslator(aiSettingsMessages);
  const tc = useTranslator(commonMessages);
  const [shown, setShown] = useState(false);
  const { mcp } = view;
  const cli = cliSnippet(form.mcpPort, mcp.token);
  const json = jsonSnippet(form.mcpPort, mcp.token);

  return (
    <section className="ai-section">
      <h3 className="ai-section-title">
        {t("aiSettings.mcpServer")}{" "}
        <span data-testid="ai-mcp-status">
          {mcp.running ? (
            <Badge tone="accent">{t("aiSettings.mcpRunning", { port: mcp.port })}</Badge>
          ) : mcp.error !== null ? (
            <Badge tone="danger">{t("aiSettings.mcpFailed")}</Badge>
          ) : (
            <Badge>{t("aiSettings.mcpStopped")}</Badge>
          )}
        </span>
      </h3>
      <p className="ai-hint">{t("aiSettings.mcpHint")}</p>
      <div className="ai-mcp-row">
        <Checkbox
          checked={form.mcpEnabled}
          onChange={(checked) => onForm({ ...form, mcpEnabled: checked })}
          label={t("aiSettings.mcpEnable")}
        />
        <label className="ai-port">
          <span>{t("aiSettings.port")}</span>
          <input
            className="field-mono"
            inputMode="numeric"
            value={String(form.mcpPort)}
            onChange={(event) => onForm({ ...form, mcpPort: parsePort(event.target.value) })}
          />
        </label>
      </div>
      {mcp.error !== null && <ErrorBox text={failureText(mcp.error)} />}
      <LabelledField label={t("mcp.token")}>
        <span className="ai-key-row">
          <input
            className="field-mono"
            readOnly
            type={shown ? "text" : "password"}
            value={mcp.token}
            data-testid="ai-mcp-token"
          />
          <Button
            size="sm"
            label={shown ? t("aiSettings.hide") : t("aiSettings.show")}
            onClick={() => setShown(!shown)}
          />
          <Button size="sm" label={tc("common.copy")} onClick={() => onCopy(mcp.token)} />
          <Button size="sm" label={t("aiSettings.newToken")} onClick={onNewToken} />
        </span>
      </LabelledField>
      <Snippet label="Claude Code" text={cli} onCopy={() => onCopy(cli)} testId="ai-mcp-cli" />
      <Snippet label={t("aiSettings.jsonConfig")} text={json} onCopy={() => onCopy(json)} testId="ai-mcp-json" />
    </section>
  );
}
