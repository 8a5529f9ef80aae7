/**
 * The part of a view's store that follows one back-end job: the current run's
 * progress (its "job-progress" records, which the view hands in), whether a
 * cancel was asked, and whether a run is under way.
 */
import type { JobProgress } from "../api";

export interface JobState {
  progress: JobProgress | null;
  cancelling: boolean;
  running: boolean;
}

export interface JobActions {
  /** Takes a "job-progress" record; another job's is dropped. */
  progressed(payload: JobProgress): void;
  /** Asks the back end to cancel the run; the state shows until the run ends. */
  cancel(): void;
}

export type SetJob = (patch: Partial<JobState>) => void;

export const IDLE_JOB: JobState = { progress: null, cancelling: false, running: false };

/** The job actions of a store over one job id. */
export function jobActions(jobId: string, cancelJob: (jobId: string) => Promise<unknown>, set: SetJob): JobActions {
  return {
    progressed: (payload) => {
      if (payload.jobId === jobId) set({ progress: payload });
    },
    cancel: () => {
      set({ cancelling: true });
      cancelJob(jobId).catch(() => set({ cancelling: false }));
    },
  };
}

/**
 * Runs one job: no progress until the run's first record (an earlier run's
 * last never shows at the start of the next), the cancel state cleared at the end.
 */
export async function runJob<T>(set: SetJob, work: () => Promise<T>): Promise<T> {
  set({ running: true, progress: null, cancelling: false });
  try {
    return await work();
  } finally {
    set({ running: false, cancelling: false });
  }
}

/**
 * Lets a start run once at a time: a call made while an earlier one is still
 * under way (asking for a file, waiting for a confirmation, running the job)
 * does nothing and answers `busy`.
 */
export function oneAtATime<T>(start: () => Promise<T>, busy: T): () => Promise<T> {
  let underWay = false;
  return async () => {
    if (underWay) return busy;
    underWay = true;
    try {
      return await start();
    } finally {
      underWay = false;
    }
  };
}
