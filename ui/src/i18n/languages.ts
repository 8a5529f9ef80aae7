/**
 * The interface languages and the one current language of the page.
 *
 * The language is chosen once when the script starts (a stored choice, else
 * the browser's first preference, else English), is kept on the page's `lang`
 * attribute, and changes only through `setLanguage`, which stores the choice
 * and then calls every subscriber in the order they subscribed.
 */

export type LanguageCode = "en" | "es" | "pt" | "zh";

export interface Language {
  readonly code: LanguageCode;
  readonly label: string;
  readonly short: string;
  readonly locale: string;
}

/** In selector order; this order also decides the browser-language match. */
export const languages: readonly Language[] = Object.freeze([
  Object.freeze({ code: "en", label: "English", short: "EN", locale: "en-US" }),
  Object.freeze({ code: "es", label: "Español", short: "ES", locale: "es-ES" }),
  Object.freeze({ code: "pt", label: "Português", short: "PT", locale: "pt-BR" }),
  Object.freeze({ code: "zh", label: "中文（简体）", short: "中文", locale: "zh-CN" }),
] as const);

/** Local-storage key of the user's choice. */
const LANGUAGE_STORAGE_KEY = "msgt.lang";

function isLanguageCode(value: unknown): value is LanguageCode {
  return typeof value === "string" && languages.some((language) => language.code === value);
}

function localeOf(code: LanguageCode): string {
  return languages.find((language) => language.code === code)?.locale ?? "en-US";
}

/** What the language state needs from the page; tests pass their own. */
export interface LanguageEnvironment {
  readonly storage?: { getItem(key: string): string | null; setItem(key: string, value: string): void } | undefined;
  readonly navigator?: { readonly languages?: readonly string[]; readonly language?: string } | undefined;
  readonly root?: { setAttribute(name: string, value: string): void } | undefined;
}

/**
 * The language at start: a valid stored code, else the first language whose
 * code begins the browser's first preference (only that one is examined),
 * else English. A storage that cannot be read counts as holding nothing.
 */
export function chooseStartLanguage(env: LanguageEnvironment): LanguageCode {
  try {
    const stored = env.storage?.getItem(LANGUAGE_STORAGE_KEY);
    if (isLanguageCode(stored)) return stored;
  } catch {
    // An unreadable storage leaves the choice to the browser.
  }
  const preferred = firstPreference(env.navigator).toLowerCase();
  return languages.find((language) => preferred.startsWith(language.code))?.code ?? "en";
}

function firstPreference(navigator: LanguageEnvironment["navigator"]): string {
  const list = navigator?.languages;
  if (list !== undefined && list.length > 0 && typeof list[0] === "string") return list[0];
  if (typeof navigator?.language === "string" && navigator.language !== "") return navigator.language;
  return "en";
}

function pageEnvironment(): LanguageEnvironment {
  const scope = globalThis as {
    localStorage?: LanguageEnvironment["storage"];
    navigator?: LanguageEnvironment["navigator"];
    document?: { documentElement?: LanguageEnvironment["root"] };
  };
  let storage: LanguageEnvironment["storage"];
  try {
    // Reading the property itself throws where storage is disabled.
    storage = scope.localStorage;
  } catch {
    storage = undefined;
  }
  return { storage, navigator: scope.navigator, root: scope.document?.documentElement };
}

let environment: LanguageEnvironment | undefined;
let current: LanguageCode = "en";
const listeners = new Set<() => void>();

/**
 * Chooses the start language and sets the page's `lang` attribute. Runs once;
 * later calls return the current language. Reading the language starts it too,
 * so nothing can be drawn in a language that was not chosen.
 */
export function startLanguage(env?: LanguageEnvironment): LanguageCode {
  if (environment !== undefined) return current;
  environment = env ?? pageEnvironment();
  current = chooseStartLanguage(environment);
  applyLangAttribute(environment, current);
  pinNavigatorLocale(environment);
  return current;
}

export function currentLanguage(): LanguageCode {
  return environment === undefined ? startLanguage() : current;
}

export function currentLocale(): string {
  return localeOf(currentLanguage());
}

/** Changes the language, stores the choice and calls the subscribers; the current code changes nothing. */
export function setLanguage(code: LanguageCode): void {
  if (!isLanguageCode(code) || code === currentLanguage()) return;
  current = code;
  const env = environment ?? {};
  try {
    env.storage?.setItem(LANGUAGE_STORAGE_KEY, code);
  } catch {
    // The change still applies to the running page; the next start decides again.
  }
  applyLangAttribute(env, code);
  for (const listener of [...listeners]) listener();
}

/** Adds a listener called after each change; returns the function that removes it. */
export function onLanguageChange(listener: () => void): () => void {
  const entry = () => listener();
  listeners.add(entry);
  return () => {
    listeners.delete(entry);
  };
}

/**
 * Makes `navigator.language` and `navigator.languages` report the interface's
 * locale from here on. Libraries that build number and date formatters from
 * them (the chart library does, when it loads) then get a valid tag in the
 * language the page is shown in, even where the engine hands on the system
 * locale as it stands: "C" under a C or POSIX locale, which every `Intl`
 * constructor rejects.
 */
function pinNavigatorLocale(env: LanguageEnvironment): void {
  const target = env.navigator;
  if (target === undefined) return;
  let shown: readonly string[] = [];
  const list = () => {
    const locale = currentLocale();
    if (shown[0] !== locale) shown = Object.freeze([locale]);
    return shown;
  };
  try {
    Object.defineProperty(target, "language", { configurable: true, get: () => currentLocale() });
    Object.defineProperty(target, "languages", { configurable: true, get: list });
  } catch {
    // A navigator that cannot be changed keeps its own values.
  }
}

function applyLangAttribute(env: LanguageEnvironment, code: LanguageCode): void {
  try {
    env.root?.setAttribute("lang", localeOf(code));
  } catch {
    // A page without a root element has nothing to mark.
  }
}

/** Forgets the started state so that a test can start again with its own environment. */
export function resetLanguageForTests(): void {
  environment = undefined;
  current = "en";
  listeners.clear();
}
