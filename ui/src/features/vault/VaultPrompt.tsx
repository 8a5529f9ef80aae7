/**
 * The vault dialog, mounted once at the page's root and opened through the
 * vault store's `ask`. One dialog serves every mode: create, unlock, authorize,
 * change the password, back up and restore.
 */
import "./vault.css";

import { type KeyboardEvent, useEffect, useRef, useState } from "react";

import { ErrorBox } from "../../components/ErrorBox";
import { Checkbox, LabelledField } from "../../components/forms";
import { Modal } from "../../components/Modal";
import { ModalActions } from "../../components/ModalActions";
import { useAction } from "../../hooks/useAction";
import { useTranslator } from "../../i18n";
import { vaultMessages } from "./messages";
import { useVaultStore, type VaultMode } from "./store";
import { checkNewPassword, MIN_VAULT_PASSWORD, modeFields, usesRemember } from "./vaultModes";

/** The first field takes the focus a moment after the dialog opens. */
export const FOCUS_DELAY_MS = 30;

interface Fields {
  password: string;
  current: string;
  confirm: string;
}

const EMPTY: Fields = { password: "", current: "", confirm: "" };

export function VaultPrompt() {
  const request = useVaultStore((s) => s.request);
  // Ticked when the page loads; keeps the user's last choice across openings.
  const [remember, setRemember] = useState(true);
  if (request === null) return null;
  return <VaultDialog key={requestKey(request)} mode={request.mode} remember={remember} setRemember={setRemember} />;
}

// Every opening starts from empty fields, so each request gets a fresh dialog.
const requestKeys = new WeakMap<object, number>();
let nextKey = 0;
function requestKey(request: object): number {
  let key = requestKeys.get(request);
  if (key === undefined) {
    key = ++nextKey;
    requestKeys.set(request, key);
  }
  return key;
}

interface DialogProps {
  mode: VaultMode;
  remember: boolean;
  setRemember: (value: boolean) => void;
}

function VaultDialog({ mode, remember, setRemember }: DialogProps) {
  const t = useTranslator(vaultMessages);
  const finish = useVaultStore((s) => s.finish);
  const perform = useVaultStore((s) => s.perform);
  const [fields, setFields] = useState<Fields>(EMPTY);
  // What is wrong with the typed new password; its text is drawn in the current language.
  const [problem, setProblem] = useState<ReturnType<typeof checkNewPassword>>(null);
  const first = useRef<HTMLInputElement>(null);
  const shown = modeFields(mode);
  const action = useAction(async () => {
    // A dismissed file dialog leaves the prompt open with its fields.
    if (await perform(mode, { password: fields.password, current: fields.current, remember })) finish(true);
  });

  useEffect(() => {
    const timer = setTimeout(() => {
      // A field of this dialog the user already went to keeps the focus.
      const active = document.activeElement;
      const dialog = first.current?.closest('[role="dialog"]');
      if (active instanceof HTMLInputElement && dialog?.contains(active)) return;
      first.current?.focus();
    }, FOCUS_DELAY_MS);
    return () => clearTimeout(timer);
  }, []);

  const canSubmit = !action.busy && fields.password !== "" && (mode !== "change" || fields.current !== "");

  const submit = () => {
    if (!canSubmit) return;
    const found = mode === "create" || mode === "change" ? checkNewPassword(fields.password, fields.confirm) : null;
    setProblem(found);
    if (found === null) void action.run();
  };

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === "Enter") {
      event.preventDefault();
      submit();
    }
  };

  const input = (key: keyof Fields, label: string, focus: boolean) => (
    <LabelledField label={label}>
      <input
        ref={focus ? first : undefined}
        className="field"
        type="password"
        name={key}
        autoComplete={key === "current" ? "current-password" : "new-password"}
        value={fields[key]}
        onChange={(event) => setFields((f) => ({ ...f, [key]: event.target.value }))}
        onKeyDown={onKeyDown}
      />
    </LabelledField>
  );

  return (
    <Modal
      title={t(`vault.${mode}.title`)}
      width={460}
      onClose={() => finish(false)}
      testId="vault-dialog"
      footer={
        <ModalActions
          label={t(`vault.${mode}.action`)}
          busy={action.busy}
          disabled={!canSubmit}
          onConfirm={submit}
          onCancel={() => finish(false)}
        />
      }
    >
      <div className="vault-form">
        <p className="vault-hint">{t(`vault.${mode}.hint`)}</p>
        {shown.current && input("current", t("vault.currentPassword"), true)}
        {input("password", mode === "change" ? t("vault.newPassword") : t("vault.password"), !shown.current)}
        {shown.confirm && input("confirm", t("vault.confirmPassword"), false)}
        {usesRemember(mode) && <Checkbox checked={remember} onChange={setRemember} label={t("vault.remember")} />}
        <ErrorBox
          text={
            problem === "tooShort"
              ? t("vault.tooShort", { n: MIN_VAULT_PASSWORD })
              : problem === "mismatch"
                ? t("vault.mismatch")
                : action.error
          }
        />
      </div>
    </Modal>
  );
}
