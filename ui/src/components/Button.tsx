/** Buttons, icon buttons and the spinner shared by every view. */
import type { ButtonHTMLAttributes, ReactNode, Ref } from "react";

import { LoaderIcon } from "./icons";

export type ButtonVariant = "default" | "primary" | "danger" | "ghost";

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: ButtonVariant;
  size?: "sm" | "md";
  loading?: boolean;
  icon?: ReactNode;
  label?: ReactNode;
  ref?: Ref<HTMLButtonElement>;
}

export function Button({
  variant = "default",
  size = "md",
  loading = false,
  icon,
  label,
  children,
  disabled,
  className,
  type = "button",
  ...rest
}: ButtonProps) {
  const classes = ["btn", `btn-${variant}`, `btn-${size}`, className].filter(Boolean).join(" ");
  return (
    <button type={type} className={classes} disabled={disabled === true || loading} aria-busy={loading} {...rest}>
      {loading ? <Spinner size={size === "sm" ? 13 : 14} /> : icon}
      {label}
      {children}
    </button>
  );
}

export interface IconButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  title: string;
  danger?: boolean;
}

export function IconButton({ title, danger = false, className, type = "button", children, ...rest }: IconButtonProps) {
  const classes = ["icon-btn", danger ? "icon-btn-danger" : "", className].filter(Boolean).join(" ");
  return (
    <button type={type} className={classes} title={title} aria-label={title} {...rest}>
      {children}
    </button>
  );
}

export function Spinner({ size = 16 }: { size?: number }) {
  return <LoaderIcon size={size} className="spinner" />;
}
