/**
 * A modal dialog over the whole window. Escape anywhere closes every open
 * modal, and so does a press on the overlay outside the panel. While it is
 * open, Tab stays inside it; closing it gives the focus back to the control
 * that opened it.
 */
import { type ReactNode, useEffect, useId, useRef } from "react";

import { commonMessages, useTranslator } from "../i18n";
import { IconButton } from "./Button";
import { trapFocus } from "./focusTrap";
import { CloseIcon } from "./icons";

export interface ModalProps {
  title: ReactNode;
  onClose: () => void;
  children?: ReactNode;
  footer?: ReactNode;
  width?: number;
  /** A name for tests and assistive technology to find the dialog by. */
  testId?: string;
}

export function Modal({ title, onClose, children, footer, width = 640, testId }: ModalProps) {
  const t = useTranslator(commonMessages);
  const titleId = useId();
  const panel = useRef<HTMLDivElement>(null);
  const close = useRef(onClose);
  close.current = onClose;

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") close.current();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  useEffect(() => (panel.current === null ? undefined : trapFocus(panel.current)), []);

  return (
    <div
      className="modal-overlay"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) onClose();
      }}
    >
      <div
        ref={panel}
        className="modal"
        role="dialog"
        tabIndex={-1}
        aria-modal="true"
        aria-labelledby={titleId}
        style={{ maxWidth: width }}
        data-testid={testId}
      >
        <div className="modal-header">
          <h2 className="modal-title" id={titleId}>
            {title}
          </h2>
          <IconButton title={t("common.close")} onClick={onClose}>
            <CloseIcon size={15} />
          </IconButton>
        </div>
        <div className="modal-body">{children}</div>
        {footer !== undefined && <div className="modal-footer">{footer}</div>}
      </div>
    </div>
  );
}
