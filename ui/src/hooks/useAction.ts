/**
 * An action a view runs on the back end, with its busy and error state: the
 * button that starts it spins while it runs and the view shows its failure
 * as text. A failure never escapes `run`.
 *
 *   const save = useAction(async () => { await api.save(form); });
 *   <Button loading={save.busy} onClick={() => void save.run()} />
 *   <ErrorBox text={save.error} />
 *
 * The failure is kept as it came (an error record, a text, an exception) and
 * turned into text while the view draws, so the box follows a language switch.
 *
 * `onStart` and `onError` let several actions share one error box (the box
 * clears when any of them starts and shows the failure of the last one); the
 * box's owner keeps the failure (`useFailure`) and draws it in the current language.
 */
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";

import { useFailure } from "./useFailure";

export interface ActionOptions {
  onStart?: () => void;
  /** Receives the failure as it came, to be drawn as text with `failureText`. */
  onError?: (failure: unknown) => void;
}

export interface Action<A extends unknown[], R> {
  /** Runs the work; resolves to its result, or undefined when it failed. */
  run: (...args: A) => Promise<R | undefined>;
  /** True while at least one run is under way. */
  busy: boolean;
  /** The failure of the last run as text in the current language; "" after a success or when a run starts. */
  error: string;
  clearError: () => void;
}

export function useAction<A extends unknown[], R>(
  work: (...args: A) => Promise<R>,
  options: ActionOptions = {},
): Action<A, R> {
  const [running, setRunning] = useState(0);
  const failure = useFailure();
  const { set: setFailure, clear: clearError } = failure;
  // The latest work and options, so that `run` keeps its identity across renders.
  const latest = useRef({ work, options });
  useLayoutEffect(() => {
    latest.current = { work, options };
  });
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const run = useCallback(
    async (...args: A): Promise<R | undefined> => {
      const { work: current, options: opts } = latest.current;
      clearError();
      opts.onStart?.();
      setRunning((n) => n + 1);
      try {
        return await current(...args);
      } catch (value) {
        if (mounted.current) setFailure(value);
        opts.onError?.(value);
        return undefined;
      } finally {
        if (mounted.current) setRunning((n) => n - 1);
      }
    },
    [clearError, setFailure],
  );

  return { run, busy: running > 0, error: failure.text, clearError };
}
