export { type Challenge, countChallenge, nameChallenge, sumChallenge } from "./challenges";
export * from "./dictionaries";
export { appErrorText, failureText, writerText } from "./failures";
export { type MessageParams } from "./format";
export { currentLanguage, currentLocale, type LanguageCode, languages, setLanguage, startLanguage } from "./languages";
export { isMessageKey, type KeyOf, translator } from "./translator";
export { useLang, useTranslator } from "./useLang";
