/** A back-end job's "job-progress" records, for the views that show a job's bar. */
import { useState } from "react";

import type { JobProgress } from "../api";
import { useBackendEvent } from "./useBackendEvent";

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
