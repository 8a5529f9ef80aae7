/**
 * The update check: the last answer of the feed, whether a check runs, the
 * failure of the last manual check, and the version the user chose not to be
 * reminded of. An automatic check fails silently.
 */
import { create } from "zustand";

import { invoke, type UpdateStatus } from "../api";
import { failureText } from "../i18n";
import { readStoredText, writeStoredText } from "../lib/storage";

const SKIPPED_VERSION_KEY = "update.skippedVersion";
/** First automatic check after the notice appears, then twice a day. */
export const FIRST_CHECK_MS = 5000;
export const CHECK_EVERY_MS = 12 * 60 * 60 * 1000;

export type CheckKind = "automatic" | "manual";

export interface UpdateState {
  status: UpdateStatus | null;
  checking: boolean;
  error: string | null;
  skipped: string | null;
  check(kind: CheckKind): Promise<void>;
  skip(version: string): void;
}

/** Makes an update store over a feed check; the page's store asks the back end. */
export function createUpdateStore(fetchStatus: () => Promise<UpdateStatus> = () => invoke("update_check")) {
  return create<UpdateState>()((set, get) => ({
    status: null,
    checking: false,
    error: null,
    skipped: readStoredText(SKIPPED_VERSION_KEY),

    check: async (kind) => {
      if (get().checking) return;
      set(kind === "manual" ? { checking: true, error: null } : { checking: true });
      try {
        const status = await fetchStatus();
        set({ status });
      } catch (error) {
        if (kind === "manual") set({ error: failureText(error) });
      } finally {
        set({ checking: false });
      }
    },

    skip: (version) => {
      writeStoredText(SKIPPED_VERSION_KEY, version);
      set({ skipped: version });
    },
  }));
}

export const useUpdateStore = createUpdateStore();

/** The notice shows only for a newer version that the user has not dismissed. */
export function noticeVersion(state: Pick<UpdateState, "status" | "skipped">): string | null {
  const { status, skipped } = state;
  if (status === null || !status.available || status.latest === skipped) return null;
  return status.latest;
}
