export { type Challenge, countChallenge, nameChallenge, type NameChallengeKind, sumChallenge } from "./challenges";
export * from "./dictionaries";
export { appErrorText, type ErrorRecord, failureText, isAppError } from "./failures";
export { formatMessage, type MessageParams } from "./format";
export {
  currentLanguage,
  currentLocale,
  isLanguageCode,
  type Language,
  type LanguageCode,
  languages,
  onLanguageChange,
  setLanguage,
  startLanguage,
} from "./languages";
export {
  type Dictionary,
  dictionary,
  isMessageKey,
  type KeyOf,
  type Messages,
  type Translate,
  translator,
} from "./translator";
export { useLang, useTranslator } from "./useLang";
