import type { ReactNode } from "react";

export interface EmptyStateProps {
  icon?: ReactNode;
  title: ReactNode;
  body?: ReactNode;
}

/** A centred message that fills an area with nothing else to show. */
export function EmptyState({ icon, title, body }: EmptyStateProps) {
  return (
    <div className="empty-state">
      {icon}
      <div className="empty-state-title">{title}</div>
      {body !== undefined && <div className="empty-state-body">{body}</div>}
    </div>
  );
}

export type BadgeTone = "default" | "accent" | "warn" | "danger" | "info";

export function Badge({ tone = "default", children }: { tone?: BadgeTone; children: ReactNode }) {
  return <span className={`badge badge-${tone}`}>{children}</span>;
}
