/** The bar that shows a back-end job's latest "job-progress" record: count, total when known, failures. */
import "./jobProgress.css";

import type { JobProgress } from "../api";
import { commonMessages, useTranslator } from "../i18n";
import { formatNumber } from "../lib/format";

/** The fraction done, or undefined when the total is unknown. */
export function progressFraction(processed: number, total: number | null | undefined): number | undefined {
  if (total === null || total === undefined || total === 0) return undefined;
  return Math.min(1, processed / total);
}

/**
 * `active`: whether the job still runs. A bar of unknown total moves only
 * while it does; one left after the job stopped (cancelled or failed) is still.
 */
export function JobProgressBar({
  progress,
  label,
  active = true,
}: {
  progress: JobProgress | null;
  label: string;
  active?: boolean;
}) {
  const t = useTranslator(commonMessages);
  const processed = progress?.processed ?? 0;
  const total = progress?.total ?? null;
  const fraction = progressFraction(processed, total);
  const failed = progress?.failed ?? 0;
  // A job that waits (its turn, or earlier writes still unanswered) says so in place of its count.
  const waiting = progress?.waiting ?? null;
  return (
    <div className="job-progress" data-testid="job-progress">
      <div className="job-progress-text">
        <span>
          {waiting === "turn"
            ? t("progress.waiting.turn")
            : waiting === "fence"
              ? t("progress.waiting.fence")
              : fraction === undefined
                ? t("progress.count", { processed: formatNumber(processed), label })
                : t("progress.countOf", { processed: formatNumber(processed), label, total: formatNumber(total) })}
          {!waiting && failed > 0 && t("progress.failed", { failed: formatNumber(failed) })}
        </span>
        {fraction !== undefined && <span>{Math.round(fraction * 100)}%</span>}
      </div>
      <div
        className="job-progress-track"
        role="progressbar"
        aria-label={label}
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={fraction === undefined ? undefined : Math.round(fraction * 100)}
      >
        <div
          className={
            fraction !== undefined
              ? "job-progress-fill"
              : active
                ? "job-progress-fill unknown"
                : "job-progress-fill still"
          }
          style={fraction === undefined ? undefined : { width: `${fraction * 100}%` }}
        />
      </div>
    </div>
  );
}
