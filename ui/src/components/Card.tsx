/** A figure card of the monitoring views, and the sampling intervals they offer. */
import "./card.css";

/** A sampling or polling interval, in milliseconds. */
export type Interval = "1000" | "2000" | "5000";

/** The sampling and polling intervals offered by the monitoring views. */
export const INTERVALS: { value: Interval; label: string }[] = [
  { value: "1000", label: "1s" },
  { value: "2000", label: "2s" },
  { value: "5000", label: "5s" },
];

/** A figure card: label, value and an optional second line, both cut to one line with the full text as tooltip. */
export function Card({
  label,
  value,
  sub,
  mono,
}: {
  label: string;
  value: string;
  sub?: string | undefined;
  mono?: boolean;
}) {
  return (
    <div className="perf-card">
      <div className="perf-card-label">{label}</div>
      <div className={mono ? "perf-card-value mono" : "perf-card-value"} title={value}>
        {value}
      </div>
      {sub && (
        <div className="perf-card-sub muted" title={sub}>
          {sub}
        </div>
      )}
    </div>
  );
}
