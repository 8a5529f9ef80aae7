/**
 * The one confirmation dialog: shows the store's pending request and answers
 * it. With a typed challenge, confirming needs the exact answer (surrounding
 * blanks aside).
 */
import { useEffect, useRef, useState } from "react";

import { commonMessages, useTranslator } from "../i18n";
import { useAppStore } from "../state/app";
import { Modal } from "./Modal";
import { ModalActions } from "./ModalActions";

export function challengeMet(typed: string, answer: string): boolean {
  return typed.trim() === answer;
}

export function ConfirmDialog() {
  const t = useTranslator(commonMessages);
  const request = useAppStore((s) => s.confirmRequest);
  const resolve = useAppStore((s) => s.resolveConfirm);
  const [typed, setTyped] = useState("");
  const confirmRef = useRef<HTMLButtonElement>(null);
  const cancelRef = useRef<HTMLButtonElement>(null);
  const inputRef = useRef<HTMLInputElement>(null);

  useEffect(() => {
    setTyped("");
    if (request === null) return;
    const target =
      request.challenge !== undefined
        ? inputRef.current
        : request.focusCancel === true
          ? cancelRef.current
          : confirmRef.current;
    target?.focus();
  }, [request]);

  if (request === null) return null;
  const challenge = request.challenge;
  const allowed = challenge === undefined || challengeMet(typed, challenge.answer);

  return (
    <Modal
      title={request.title}
      width={460}
      onClose={() => resolve(false)}
      testId="confirm-dialog"
      footer={
        <ModalActions
          cancelRef={cancelRef}
          confirmRef={confirmRef}
          variant={request.danger === true ? "danger" : "primary"}
          label={request.confirmText ?? t("common.confirm")}
          disabled={!allowed}
          onConfirm={() => resolve(true)}
          onCancel={() => resolve(false)}
        />
      }
    >
      <p className="confirm-message">{request.message}</p>
      {challenge !== undefined && (
        <label className="labelled-field confirm-challenge">
          <span className="labelled-field-label">{challenge.question}</span>
          <input
            ref={inputRef}
            className="field-mono"
            value={typed}
            spellCheck={false}
            autoComplete="off"
            onChange={(event) => setTyped(event.target.value)}
            onKeyDown={(event) => {
              if (event.key !== "Enter") return;
              // The key is used up here: the focus returns to the control that
              // opened the dialog, which must not take the same Enter as a click.
              event.preventDefault();
              if (allowed) resolve(true);
            }}
          />
        </label>
      )}
    </Modal>
  );
}
