/**
 * A failure kept as it came and turned into text only when drawn, so that an
 * error box follows a later switch of the interface language.
 */
import { failureText } from "../i18n";

export type ShownFailure = { failure: unknown } | { text: () => string } | null;

export function shownText(shown: ShownFailure): string {
  if (shown === null) return "";
  return "failure" in shown ? failureText(shown.failure) : shown.text();
}
