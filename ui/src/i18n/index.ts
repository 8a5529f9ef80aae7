export {
  currentLanguage,
  currentLocale,
  isLanguageCode,
  languages,
  onLanguageChange,
  setLanguage,
  startLanguage,
  type Language,
  type LanguageCode,
} from "./languages";
export { formatMessage, type MessageParams } from "./format";
export { dictionary, isMessageKey, translator, type Dictionary, type KeyOf, type Messages, type Translate } from "./translator";
export { appErrorText, failureText, isAppError, type ErrorRecord } from "./failures";
export { countChallenge, nameChallenge, sumChallenge, type Challenge, type NameChallengeKind } from "./challenges";
export { useLang, useTranslator } from "./useLang";
export * from "./dictionaries";
