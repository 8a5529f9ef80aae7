/** The progress of one back-end job: its latest "job-progress" payload and the bar that shows it. */
import { useState } from "react";

import type { JobProgress } from "../../api";
import { useBackendEvent } from "../../hooks/useBackendEvent";
import { useTranslator } from "../../i18n";
import { formatNumber } from "../../lib/format";
import { importExportMessages } from "./messages";
import { progressFraction } from "./transfer";

/** The latest payload of the job, kept while the caller is mounted; others' payloads are dropped. */
export function useJobProgress(jobId: string): JobProgress | null {
  const [progress, setProgress] = useState<JobProgress | null>(null);
  useBackendEvent("job-progress", (payload) => {
    if (payload.jobId === jobId) setProgress(payload);
  });
  return progress;
}

/** Hands every "job-progress" record to a store, which keeps its own job's. */
export function useJobEvents(progressed: (payload: JobProgress) => void): void {
  useBackendEvent("job-progress", progressed);
}

export function JobProgressBar({ progress, label }: { progress: JobProgress | null; label: string }) {
  const t = useTranslator(importExportMessages);
  const processed = progress?.processed ?? 0;
  const total = progress?.total ?? null;
  const fraction = progressFraction(processed, total);
  const failed = progress?.failed ?? 0;
  return (
    <div className="job-progress" data-testid="job-progress">
      <div className="job-progress-text">
        <span>
          {fraction === undefined
            ? t("ie.progress.count", { processed: formatNumber(processed), label })
            : t("ie.progress.countOf", { processed: formatNumber(processed), label, total: formatNumber(total) })}
          {failed > 0 && t("ie.progress.failed", { failed: formatNumber(failed) })}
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
          className={fraction === undefined ? "job-progress-fill unknown" : "job-progress-fill"}
          style={fraction === undefined ? undefined : { width: `${fraction * 100}%` }}
        />
      </div>
    </div>
  );
}
