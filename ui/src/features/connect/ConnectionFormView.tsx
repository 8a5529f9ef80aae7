/** The connection form: name, colour, favourite, the string or its fields, and the actions. */
import type { KeyboardEvent } from "react";
import { Button } from "../../components/Button";
import { ErrorBox } from "../../components/ErrorBox";
import { Checkbox, LabelledField, SegmentedChoice } from "../../components/forms";
import { ArrowLeftIcon, FlaskIcon, PlugIcon, SaveIcon } from "../../components/icons";
import { commonMessages, connectMessages, vaultMessages, viewTranslator } from "../../i18n";
import { FieldsMode } from "./FieldsMode";
import { PALETTE, showsKeepHint, type ConnectionForm } from "./form";

export type FormMode = "uri" | "fields";
export type FormAction = "test" | "save" | "connect" | "reveal";

export interface ConnectionFormViewProps {
  form: ConnectionForm;
  onChange: (form: ConnectionForm) => void;
  mode: FormMode;
  onModeChange: (mode: FormMode) => void;
  error: string;
  busy: ReadonlySet<FormAction>;
  canGoBack: boolean;
  onBack: () => void;
  onTest: () => void;
  onSave: () => void;
  onConnect: () => void;
  onReveal: () => void;
}

export function ConnectionFormView(props: ConnectionFormViewProps) {
  const t = viewTranslator(connectMessages);
  const tc = viewTranslator(commonMessages);
  const tv = viewTranslator(vaultMessages);
  const { form, onChange, busy } = props;

  const onUriKey = (event: KeyboardEvent) => {
    if (event.key === "Enter" && (event.ctrlKey || event.metaKey)) {
      event.preventDefault();
      props.onConnect();
    }
  };

  return (
    <section className="connect-form">
      <header className="connect-form-header">
        <div>
          <h1>{form.id !== undefined ? t("connect.editTitle") : t("connect.newTitle")}</h1>
          <p className="muted">{t("connect.subtitle")}</p>
        </div>
        {props.canGoBack && (
          <Button variant="ghost" icon={<ArrowLeftIcon size={14} />} label={tc("common.back")} onClick={props.onBack} />
        )}
      </header>

      <div className="form-grid">
        <LabelledField label={t("connect.name")}>
          <input
            className="field"
            placeholder={t("connect.namePlaceholder")}
            value={form.name}
            onChange={(e) => onChange({ ...form, name: e.target.value })}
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
                onClick={() => onChange({ ...form, color: form.color === color ? null : color })}
              />
            ))}
          </div>
        </LabelledField>
      </div>

      <div className="connect-form-row">
        <SegmentedChoice
          value={props.mode}
          options={[
            { value: "uri", label: t("connect.modeUri") },
            { value: "fields", label: t("connect.modeFields") },
          ]}
          onChange={props.onModeChange}
        />
        <Checkbox
          checked={form.favorite}
          onChange={(favorite) => onChange({ ...form, favorite })}
          label={t("connect.favoriteLabel")}
        />
      </div>

      {props.mode === "uri" ? (
        <LabelledField
          label="URI"
          hint={
            showsKeepHint(form) ? (
              <>
                {tv("vault.form.keep")}{" "}
                <button type="button" className="link-button" onClick={props.onReveal} disabled={busy.has("reveal")}>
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
            onChange={(e) => onChange({ ...form, uri: e.target.value })}
            onKeyDown={onUriKey}
          />
        </LabelledField>
      ) : (
        <FieldsMode uri={form.uri} onChange={(uri) => onChange({ ...form, uri })} />
      )}

      <ErrorBox text={props.error} />

      <footer className="connect-form-actions">
        <Button icon={<FlaskIcon size={14} />} label={t("connect.test")} loading={busy.has("test")} onClick={props.onTest} />
        <Button icon={<SaveIcon size={14} />} label={tc("common.save")} loading={busy.has("save")} onClick={props.onSave} />
        <span className="spacer" />
        <Button
          variant="primary"
          icon={<PlugIcon size={14} />}
          label={form.id !== undefined ? t("connect.saveAndConnect") : t("connect.connect")}
          loading={busy.has("connect")}
          onClick={props.onConnect}
        />
      </footer>
    </section>
  );
}
