/**
 * A view's failure, kept as it came (an error record, a text, an exception)
 * and turned into text while the view draws, so that the error box follows a
 * switch of the language.
 *
 *   const failure = useFailure();
 *   api.load().then(setList, failure.set);
 *   <ErrorBox text={failure.text} />
 */
import { useCallback, useState } from "react";

import { failureText, useLang } from "../i18n";

export interface Failure {
  /** The failure as text in the current language; "" when there is none. */
  text: string;
  /** Keeps a failure; `set` and `clear` keep their identity across renders. */
  set: (failure: unknown) => void;
  clear: () => void;
}

export function useFailure(): Failure {
  useLang();
  // Boxed, so that any failure value (even undefined) counts as a failure.
  const [failure, setFailure] = useState<{ value: unknown } | null>(null);
  const set = useCallback((value: unknown) => setFailure({ value }), []);
  const clear = useCallback(() => setFailure(null), []);
  return { text: failure === null ? "" : failureText(failure.value), set, clear };
}
