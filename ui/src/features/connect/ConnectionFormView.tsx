/** The connection form: name, colour, favourite, the string or its fields, and the actions. */
import type { KeyboardEvent } from "react";

import { Button } from "../../components/Button";
import { ErrorBox } from "../../components/ErrorBox";
import { Checkbox, LabelledField, SegmentedChoice } from "../../components/forms";
import { ArrowLeftIcon, FlaskIcon, PlugIcon, SaveIcon } from "../../components/icons";
import { useAction } from "../../hooks/useAction";
import { commonMessages, failureText, useTranslator } from "../../i18n";
import { useAppStore } from "../../state/app";
import { vaultMessages } from "../vault/messages";
import { FieldsMode } from "./FieldsMode";
import { PALETTE, showsKeepHint } from "./form";
import { connectMessages } from "./messages";
import { type FormMode, useConnect, useConnectActions } from "./store";

export function ConnectionFormView() {
  const t = useTranslator(connectMessages);
  const tc = useTranslator(commonMessages);
  const tv = useTranslator(vaultMessages);
  const canGoBack = useAppStore((s) => s.connections.length > 0);
  const setShowConnect = useAppStore((s) => s.setShowConnect);
  const form = useConnect((s) => s.form);
  const mode = useConnect((s) => s.mode);
  const error = useConnect((s) => s.error);
  const { setForm, setMode, setError, test, save, connect, reveal } = useConnectActions();

  // The form's actions share its error box: it clears when one starts and shows the last failure.
  const shared = { onStart: () => setError(null), onError: setError };
  const testAction = useAction(test, shared);
  const saveAction = useAction(save, shared);
  const connectAction = useAction(connect, shared);
  const revealAction = useAction(reveal, shared);

  const onUriKey = (event: KeyboardEvent) => {
    if (event.key === "Enter" && (event.ctrlKey || event.metaKey)) {
      event.preventDefault();
      void connectAction.run();
    }
  };

  return (
    <section className="connect-form">
      <header className="connect-form-header">
        <div>
          <h1>{form.id !== undefined ? t("connect.editTitle") : t("connect.newTitle")}</h1>
          <p className="muted">{t("connect.subtitle")}</p>
        </div>
        {canGoBack && (
          <Button
            variant="ghost"
            icon={<ArrowLeftIcon size={14} />}
            label={tc("common.back")}
            onClick={() => setShowConnect(false)}
          />
        )}
      </header>

      <div className="form-grid">
        <LabelledField label={t("connect.name")}>
          <input
            className="field"
            placeholder={t("connect.namePlaceholder")}
            value={form.name}
            onChange={(e) => setForm({ ...form, name: e.target.value })}
          />
        </LabelledField>
        <LabelledField label={t("connect.color")} group>
          <div className="swatches">
            {PALETTE.map((color) => (
              <button
                key={color}
                type="button"
                className={form.color === color ? "swatch selected" : "swatch"}
                style={{ background: color }}
                aria-label={color}
                aria-pressed={form.color === color}
                onClick={() => setForm({ ...form, color: form.color === color ? null : color })}
              />
            ))}
          </div>
        </LabelledField>
      </div>

      <div className="connect-form-row">
        <SegmentedChoice<FormMode>
          value={mode}
          options={[
            { value: "uri", label: t("connect.modeUri") },
            { value: "fields", label: t("connect.modeFields") },
          ]}
          onChange={setMode}
        />
        <Checkbox
          checked={form.favorite}
          onChange={(favorite) => setForm({ ...form, favorite })}
          label={t("connect.favoriteLabel")}
        />
      </div>

      {mode === "uri" ? (
        <LabelledField
          label="URI"
          hint={
            showsKeepHint(form) ? (
              <>
                {tv("vault.form.keep")}{" "}
                <button
                  type="button"
                  className="link-button"
                  onClick={() => void revealAction.run()}
                  disabled={revealAction.busy}
                >
                  {tv("vault.form.reveal")}
                </button>
              </>
            ) : (
              t("connect.uriHint")
            )
          }
        >
          <textarea
            className="field-mono uri-box"
            spellCheck={false}
            autoComplete="off"
            rows={3}
            value={form.uri}
            onChange={(e) => setForm({ ...form, uri: e.target.value })}
            onKeyDown={onUriKey}
          />
        </LabelledField>
      ) : (
        <FieldsMode uri={form.uri} onChange={(uri) => setForm({ ...form, uri })} />
      )}

      <ErrorBox text={error === null ? "" : failureText(error)} />

      <footer className="connect-form-actions">
        <Button
          icon={<FlaskIcon size={14} />}
          label={t("connect.test")}
          loading={testAction.busy}
          onClick={() => void testAction.run()}
        />
        <Button
          icon={<SaveIcon size={14} />}
          label={tc("common.save")}
          loading={saveAction.busy}
          onClick={() => void saveAction.run()}
        />
        <span className="spacer" />
        <Button
          variant="primary"
          icon={<PlugIcon size={14} />}
          label={form.id !== undefined ? t("connect.saveAndConnect") : t("connect.connect")}
          loading={connectAction.busy}
          onClick={() => void connectAction.run()}
        />
      </footer>
    </section>
  );
}
