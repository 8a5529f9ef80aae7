/**
 * The vault dialog, mounted once at the page's root and opened through the
 * vault store's `ask`. One dialog serves every mode: create, unlock, authorize,
 * change the password, back up and restore.
 */
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { invoke } from "../../api";
import type { VaultStatus } from "../../api/commands-frame";
import { Button } from "../../components/Button";
import { ErrorBox } from "../../components/ErrorBox";
import { Checkbox, LabelledField } from "../../components/forms";
import { Modal } from "../../components/Modal";
import { commonMessages, failureText, translator, vaultMessages, viewTranslator } from "../../i18n";
import { openFileDialog, saveFileDialog } from "../../lib/platform";
import { appStore } from "../../state/app";
import { useVaultStore, type VaultMode } from "../../state/vault";
import { checkNewPassword, MIN_VAULT_PASSWORD, modeFields, usesRemember } from "./vaultModes";

const BACKUP_NAME = "mossgate.mgvault";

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
  const t = viewTranslator(vaultMessages);
  const tc = viewTranslator(commonMessages);
  const finish = useVaultStore((s) => s.finish);
  const setInfo = useVaultStore((s) => s.setInfo);
  const [fields, setFields] = useState<Fields>(EMPTY);
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  const first = useRef<HTMLInputElement>(null);
  const shown = modeFields(mode);

  useEffect(() => {
    const timer = setTimeout(() => first.current?.focus(), 30);
    return () => clearTimeout(timer);
  }, []);

  const newPassword = fields.password;
  const canSubmit = !busy && newPassword !== "" && (mode !== "change" || fields.current !== "");

  const noteStatus = (info: VaultStatus) => {
    setInfo(info);
    if (info.migrated > 0) appStore.toast("success", translator(vaultMessages)("vault.migrated", { n: info.migrated }));
  };

  async function run(): Promise<boolean> {
    const tv = translator(vaultMessages);
    switch (mode) {
      case "create":
        noteStatus(await invoke("vault_create", { password: newPassword, remember }));
        return true;
      case "unlock":
        noteStatus(await invoke("vault_unlock", { password: newPassword, remember }));
        return true;
      case "authorize":
        setInfo(await invoke("vault_authorize", { password: newPassword }));
        return true;
      case "change":
        setInfo(await invoke("vault_change_password", { current: fields.current, new: newPassword }));
        appStore.toast("success", tv("vault.changed"));
        return true;
      case "backup": {
        const path = await saveFileDialog({ defaultPath: BACKUP_NAME, filters: [backupFilter()] });
        if (path === null) return false;
        const n = await invoke("vault_backup", { password: newPassword, path });
        appStore.toast("success", tv("vault.backupDone", { n }));
        return true;
      }
      case "restore": {
        const path = await openFileDialog({ multiple: false, filters: [backupFilter()] });
        if (path === null) return false;
        const result = await invoke("vault_restore", { password: newPassword, path, remember });
        noteStatus(result.vault);
        appStore.toast("success", tv("vault.restoreDone", { n: result.connections }));
        return true;
      }
    }
  }

  async function submit() {
    if (!canSubmit) return;
    setError("");
    if (mode === "create" || mode === "change") {
      const problem = checkNewPassword(newPassword, fields.confirm);
      if (problem === "tooShort") return setError(t("vault.tooShort", { n: MIN_VAULT_PASSWORD }));
      if (problem === "mismatch") return setError(t("vault.mismatch"));
    }
    setBusy(true);
    try {
      if (await run()) {
        finish(true);
        return;
      }
    } catch (failure) {
      setError(failureText(failure));
    }
    setBusy(false);
  }

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === "Enter") {
      event.preventDefault();
      void submit();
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
        <>
          <Button label={tc("common.cancel")} onClick={() => finish(false)} />
          <Button
            variant="primary"
            label={t(`vault.${mode}.action`)}
            loading={busy}
            disabled={!canSubmit}
            onClick={() => void submit()}
          />
        </>
      }
    >
      <div className="vault-form">
        <p className="vault-hint">{t(`vault.${mode}.hint`)}</p>
        {shown.current && input("current", t("vault.currentPassword"), true)}
        {input("password", mode === "change" ? t("vault.newPassword") : t("vault.password"), !shown.current)}
        {shown.confirm && input("confirm", t("vault.confirmPassword"), false)}
        {usesRemember(mode) && <Checkbox checked={remember} onChange={setRemember} label={t("vault.remember")} />}
        <ErrorBox text={error} />
      </div>
    </Modal>
  );
}

function backupFilter() {
  return { name: translator(vaultMessages)("vault.filterName"), extensions: ["mgvault"] };
}
