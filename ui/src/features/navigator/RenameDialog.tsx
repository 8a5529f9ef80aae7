/** Renames a collection; a failure stays in the dialog. */
import { useState } from "react";

import type { Ns } from "../../api/navigator";
import { ErrorBox } from "../../components/ErrorBox";
import { Modal } from "../../components/Modal";
import { ModalActions } from "../../components/ModalActions";
import { useAction } from "../../hooks/useAction";
import { useTranslator } from "../../i18n";
import { navigatorMessages } from "./messages";
import { useNavigatorStoreOrOwn } from "./store";

export function RenameDialog({ ns, onClose }: { ns: Ns; onClose: () => void }) {
  const t = useTranslator(navigatorMessages);
  const [name, setName] = useState(ns.coll);
  const store = useNavigatorStoreOrOwn();
  const rename = useAction(async (to: string) => {
    await store.getState().rename(ns, to);
    onClose();
  });
  const enabled = name.trim() !== "" && name !== ns.coll && !rename.busy;

  const submit = async () => {
    if (enabled) await rename.run(name.trim());
  };

  return (
    <Modal
      title={t("sidebar.renameTitle")}
      width={420}
      onClose={onClose}
      testId="rename-dialog"
      footer={
        <ModalActions
          label={t("sidebar.rename")}
          disabled={!enabled}
          busy={rename.busy}
          onConfirm={() => void submit()}
          onCancel={onClose}
        />
      }
    >
      <label className="labelled-field">
        <span className="labelled-field-label">{t("sidebar.newName")}</span>
        <input
          className="field-mono"
          value={name}
          autoFocus
          spellCheck={false}
          onChange={(event) => setName(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === "Enter") void submit();
          }}
        />
      </label>
      <ErrorBox text={rename.error} />
    </Modal>
  );
}
