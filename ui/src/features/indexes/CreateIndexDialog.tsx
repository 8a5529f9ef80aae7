/** The create-index dialog: key rows, name, switches, TTL, collation and partial filter. */
import { type KeyboardEvent, useState } from "react";

import type { Ns } from "../../api/navigator";
import { Button, IconButton } from "../../components/Button";
import { learnedFieldNames } from "../../components/editor/fieldNames";
import { QueryEditor } from "../../components/editor/QueryEditor";
import { ErrorBox } from "../../components/ErrorBox";
import { Checkbox } from "../../components/forms";
import { PlusIcon, TrashIcon } from "../../components/icons";
import { Modal } from "../../components/Modal";
import { ModalActions } from "../../components/ModalActions";
import { useAction } from "../../hooks/useAction";
import { useTranslator } from "../../i18n";
import { indexApi } from "./api";
import { indexMessages } from "./messages";
import {
  canCreate,
  emptyForm,
  failureInForm,
  type IndexForm,
  KEY_TYPES,
  keysText,
  optionsText,
  ttlDigits,
} from "./request";

export function CreateIndexDialog({
  ns,
  onClose,
  onCreated,
}: {
  ns: Ns;
  onClose: () => void;
  onCreated: (name: string) => void;
}) {
  const t = useTranslator(indexMessages);
  const [form, setForm] = useState<IndexForm>(emptyForm);
  const set = (patch: Partial<IndexForm>) => setForm((old) => ({ ...old, ...patch }));
  const setRow = (index: number, patch: Partial<IndexForm["rows"][number]>) =>
    setForm((old) => ({ ...old, rows: old.rows.map((row, i) => (i === index ? { ...row, ...patch } : row)) }));
  const suggestions = learnedFieldNames(`${ns.db}.${ns.coll}`);
  const listId = `idx-fields-${ns.db}-${ns.coll}`;

  const create = useAction(async () => {
    let created: string;
    try {
      created = await indexApi.create(ns, keysText(form.rows), optionsText(form));
    } catch (failure) {
      throw failureInForm(failure, form);
    }
    onCreated(created);
  });
  const submit = () => {
    if (canCreate(form) && !create.busy) void create.run();
  };
  // Enter in any of the dialog's fields creates the index, as its button does.
  const enterCreates = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key !== "Enter" || event.nativeEvent.isComposing || event.shiftKey || event.altKey) return;
    event.preventDefault();
    submit();
  };

  return (
    <Modal
      title={t("idx.create")}
      width={680}
      onClose={onClose}
      testId="create-index"
      footer={
        <ModalActions
          label={t("idx.create")}
          disabled={!canCreate(form)}
          busy={create.busy}
          onConfirm={submit}
          onCancel={onClose}
        />
      }
    >
      <div className="idx-form">
        <div className="labelled-field">
          <span className="labelled-field-label">{t("idx.form.fields")}</span>
          {form.rows.map((row, index) => (
            <div key={index} className="idx-row">
              <input
                className="field-mono idx-field"
                placeholder={t("idx.form.fieldPlaceholder")}
                aria-label={`${t("idx.form.fields")} ${index + 1}`}
                list={listId}
                value={row.field}
                spellCheck={false}
                autoFocus={index === 0}
                onChange={(event) => setRow(index, { field: event.target.value })}
                onKeyDown={enterCreates}
              />
              <select
                className="field"
                aria-label={t("idx.form.fieldType", { n: index + 1 })}
                value={row.type}
                onChange={(event) => setRow(index, { type: event.target.value })}
              >
                {KEY_TYPES.map((type) => (
                  <option key={type.value} value={type.value}>
                    {type.label}
                  </option>
                ))}
              </select>
              <IconButton
                title={t("idx.form.removeField")}
                disabled={form.rows.length === 1}
                onClick={() => set({ rows: form.rows.filter((_, i) => i !== index) })}
              >
                <TrashIcon size={13} />
              </IconButton>
            </div>
          ))}
          <datalist id={listId}>
            {suggestions.map((name) => (
              <option key={name} value={name} />
            ))}
          </datalist>
          <div>
            <Button
              size="sm"
              variant="ghost"
              icon={<PlusIcon size={13} />}
              label={t("idx.form.addField")}
              onClick={() => set({ rows: [...form.rows, { field: "", type: "1" }] })}
            />
          </div>
        </div>
        <label className="labelled-field">
          <span className="labelled-field-label">{t("idx.form.name")}</span>
          <input
            className="field-mono"
            placeholder={t("idx.form.namePlaceholder")}
            value={form.name}
            spellCheck={false}
            onChange={(event) => set({ name: event.target.value })}
            onKeyDown={enterCreates}
          />
        </label>
        <div className="idx-switches">
          <Checkbox checked={form.unique} onChange={(unique) => set({ unique })} label={t("create.unique")} />
          <Checkbox checked={form.sparse} onChange={(sparse) => set({ sparse })} label={t("create.sparse")} />
          <Checkbox checked={form.hidden} onChange={(hidden) => set({ hidden })} label={t("idx.form.createHidden")} />
        </div>
        <label className="labelled-field">
          <span className="labelled-field-label">TTL (expireAfterSeconds)</span>
          <input
            className="field-mono"
            inputMode="numeric"
            value={form.ttl}
            onChange={(event) => set({ ttl: ttlDigits(event.target.value) })}
            onKeyDown={enterCreates}
          />
          <span className="muted idx-hint">{t("idx.form.ttlHint")}</span>
        </label>
        <label className="labelled-field">
          <span className="labelled-field-label">{t("idx.form.collation")}</span>
          <input
            className="field-mono"
            placeholder="{ locale: 'pt', strength: 2 }"
            value={form.collation}
            spellCheck={false}
            onChange={(event) => set({ collation: event.target.value })}
            onKeyDown={enterCreates}
          />
        </label>
        <div className="labelled-field">
          <span className="labelled-field-label">{t("idx.form.partial")}</span>
          <QueryEditor
            value={form.partial}
            onChange={(partial) => set({ partial })}
            onRun={submit}
            lineNumbers={false}
            minHeight={40}
            maxHeight={140}
            label={t("idx.form.partial")}
          />
        </div>
        <ErrorBox text={create.error} />
      </div>
    </Modal>
  );
}
