/**
 * The dictionaries of the interface's core: back-end error texts, the typed
 * challenges of confirmations, and the texts every view shares. Each view's
 * own dictionary lives in its feature folder (features/<area>/messages.ts);
 * app/allDictionaries.ts lists them all for the checks that run over every one.
 */
export { challengeMessages } from "./messages/challenges";
export { commonMessages } from "./messages/common";
export { errorMessages } from "./messages/errors";
