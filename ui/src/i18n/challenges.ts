/**
 * Typed confirmations for destructive actions: the question shown above the
 * input of the confirmation dialog and the exact answer the user must type.
 */
import { challengeMessages } from "./dictionaries";
import { translator } from "./translator";

export interface Challenge {
  readonly question: string;
  readonly answer: string;
}

export type NameChallengeKind = "db" | "coll" | "index";

const t = translator(challengeMessages);

/** The user types the name of the database, collection or index about to be deleted. */
export function nameChallenge(kind: NameChallengeKind, name: string): Challenge {
  return { question: t(`challenge.${kind}`), answer: name };
}

/** The user types the number of documents about to be deleted. */
export function countChallenge(count: number): Challenge {
  return { question: t("challenge.count"), answer: String(count) };
}

/** The user adds two whole numbers, each from 2 to 19. `random` returns a value in [0, 1). */
export function sumChallenge(random: () => number = Math.random): Challenge {
  const draw = () => 2 + Math.min(17, Math.floor(random() * 18));
  const a = draw();
  const b = draw();
  return { question: t("challenge.math", { a, b }), answer: String(a + b) };
}
