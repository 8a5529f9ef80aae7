/**
 * Message dictionaries and the translators made from them.
 *
 * A dictionary holds one table per language with the same keys in each. A
 * translator reads the current language at every call, so one kept for a long
 * time still answers in the language of the moment. A key missing in that
 * language falls back to English, then to the key itself.
 */
import { formatMessage, type MessageParams } from "./format";
import { currentLanguage, type LanguageCode } from "./languages";

export type Messages<K extends string> = Readonly<Record<K, string>>;

/** Tables in the order Portuguese, English, Spanish, Chinese. */
export type Dictionary<K extends string> = {
  readonly pt: Messages<K>;
  readonly en: Messages<K>;
  readonly es: Messages<K>;
  readonly zh: Messages<K>;
};

/**
 * A table, or the function that makes it. The page starts in one language:
 * the tables of the others are made the first time they are read, so that the
 * script the page starts with does not build three tables it may never use.
 */
export type Table<K extends string> = Messages<K> | (() => Messages<K>);

/** A table read once from its source and frozen; the same object on every read. */
function tableOf<K extends string>(source: Table<K>): () => Messages<K> {
  let table: Messages<K> | undefined = typeof source === "function" ? undefined : Object.freeze(source);
  return () => (table ??= Object.freeze((source as () => Messages<K>)()));
}

/** Makes a dictionary from its four tables (English made at once); every table is frozen. */
export function dictionary<K extends string>(pt: Table<K>, en: Messages<K>, es: Table<K>, zh: Table<K>): Dictionary<K> {
  const [ptTable, esTable, zhTable] = [tableOf(pt), tableOf(es), tableOf(zh)];
  return Object.freeze({
    get pt() {
      return ptTable();
    },
    en: Object.freeze(en),
    get es() {
      return esTable();
    },
    get zh() {
      return zhTable();
    },
  });
}

export type KeyOf<D> = D extends Dictionary<infer K> ? K : never;

export type Translate<K extends string> = (key: K, params?: MessageParams) => string;

/** The raw text of a key in one language, or undefined when that table has none. */
export function textIn<K extends string>(dict: Dictionary<K>, lang: LanguageCode, key: string): string | undefined {
  const table = dict[lang] as Readonly<Record<string, string>>;
  return Object.hasOwn(table, key) ? table[key] : undefined;
}

/** The unformatted text of a key: current language, then English, then the key. */
export function lookup<K extends string>(dict: Dictionary<K>, key: string): string {
  return textIn(dict, currentLanguage(), key) ?? textIn(dict, "en", key) ?? key;
}

/** True when the dictionary knows the key, for keys composed from back-end values. */
export function isMessageKey<K extends string>(dict: Dictionary<K>, key: string): key is K {
  return Object.hasOwn(dict.en, key) || Object.hasOwn(dict.pt, key);
}

const translators = new WeakMap<object, Translate<string>>();

export function translator<K extends string>(dict: Dictionary<K>): Translate<K> {
  let translate = translators.get(dict);
  if (translate === undefined) {
    translate = (key, params) => formatMessage(lookup(dict, key), params);
    translators.set(dict, translate);
  }
  return translate as Translate<K>;
}
