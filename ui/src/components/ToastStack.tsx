/** The toasts of the application store, stacked at the bottom right. */
import { commonMessages, useTranslator } from "../i18n";
import { type ToastKind, useAppStore } from "../state/app";
import { IconButton } from "./Button";
import { CircleCheckIcon, CircleXIcon, CloseIcon, InfoIcon } from "./icons";

function ToastIcon({ kind }: { kind: ToastKind }) {
  if (kind === "success") return <CircleCheckIcon size={16} className="toast-icon accent" />;
  if (kind === "error") return <CircleXIcon size={16} className="toast-icon danger" />;
  return <InfoIcon size={16} className="toast-icon info" />;
}

export function ToastStack() {
  const t = useTranslator(commonMessages);
  const toasts = useAppStore((s) => s.toasts);
  const dismiss = useAppStore((s) => s.dismissToast);
  return (
    <div className="toast-stack" aria-live="polite">
      {toasts.map((toast) => (
        <div key={toast.id} className={`toast toast-${toast.kind}`} role={toast.kind === "error" ? "alert" : "status"}>
          <ToastIcon kind={toast.kind} />
          <span className="toast-message selectable">{toast.message}</span>
          <IconButton title={t("common.close")} onClick={() => dismiss(toast.id)}>
            <CloseIcon size={14} />
          </IconButton>
        </div>
      ))}
    </div>
  );
}
