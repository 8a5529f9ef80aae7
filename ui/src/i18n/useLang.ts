/**
 * React bindings of the language state: a view that draws texts obtains its
 * translators here and is drawn again whenever the language changes.
 */
import { useSyncExternalStore } from "react";

import { currentLanguage, type LanguageCode, onLanguageChange } from "./languages";
import { type Dictionary, type Translate, translator } from "./translator";

/** The current language code; the calling component redraws when it changes. */
export function useLang(): LanguageCode {
  return useSyncExternalStore(onLanguageChange, currentLanguage, currentLanguage);
}

/**
 * The translator of a dictionary for use while a view is drawn; subscribes the
 * view to language changes. Call it like a hook, once per dictionary, at the
 * top of the component.
 */
export function useTranslator<K extends string>(dict: Dictionary<K>): Translate<K> {
  useLang();
  return translator(dict);
}
