import { afterEach, describe, expect, it } from "vitest";

import {
  chooseStartLanguage,
  currentLanguage,
  currentLocale,
  type LanguageEnvironment,
  languages,
  onLanguageChange,
  resetLanguageForTests,
  setLanguage,
  startLanguage,
} from "./languages";

/** A page stand-in that records what the language state does to it. */
function fakePage(stored: string | null, prefs: NonNullable<LanguageEnvironment["navigator"]> = {}) {
  const writes: Array<[string, string]> = [];
  const attributes: Record<string, string> = {};
  const env: LanguageEnvironment = {
    storage: {
      getItem: (key) => (key === "msgt.lang" ? stored : null),
      setItem: (key, value) => {
        writes.push([key, value]);
      },
    },
    navigator: prefs,
    root: { setAttribute: (name, value) => (attributes[name] = value) },
  };
  return { env, writes, attributes };
}

afterEach(() => resetLanguageForTests());

describe("language at start", () => {
  it.each([
    ["stored choice wins", "es", { languages: ["pt-BR"] }, "es"],
    ["stored fr is ignored; de-DE gives English", "fr", { languages: ["de-DE"] }, "en"],
    ["only the first preference counts", null, { languages: ["de-DE", "pt-BR"] }, "en"],
    ["pt-br", null, { languages: ["pt-br"] }, "pt"],
    ["pt-PT", null, { languages: ["pt-PT"] }, "pt"],
    ["zh-TW", null, { languages: ["zh-TW"] }, "zh"],
    ["es-419", null, { languages: ["es-419"] }, "es"],
    ["single language without a list", null, { language: "ZH-cn" }, "zh"],
    ["empty list falls back to the single language", null, { languages: [], language: "es-MX" }, "es"],
    ["no preference at all", null, {}, "en"],
  ] as const)("%s", (_name, stored, prefs, expected) => {
    expect(chooseStartLanguage(fakePage(stored, prefs).env)).toBe(expected);
  });

  it("skips a storage that cannot be read", () => {
    const env: LanguageEnvironment = {
      storage: {
        getItem: () => {
          throw new Error("SecurityError");
        },
        setItem: () => {},
      },
      navigator: { languages: ["pt-BR"] },
    };
    expect(chooseStartLanguage(env)).toBe("pt");
  });

  it("sets the page's lang attribute to the locale of the chosen language", () => {
    const page = fakePage(null, { languages: ["zh-CN"] });
    expect(startLanguage(page.env)).toBe("zh");
    expect(page.attributes["lang"]).toBe("zh-CN");
    expect(currentLocale()).toBe("zh-CN");
  });
});

describe("setLanguage", () => {
  it("stores the choice, follows with the lang attribute and calls subscribers in order", () => {
    const page = fakePage(null, { languages: ["en-US"] });
    startLanguage(page.env);
    const calls: string[] = [];
    onLanguageChange(() => calls.push(`first:${currentLanguage()}`));
    const removeSecond = onLanguageChange(() => calls.push("second"));

    setLanguage("pt");
    expect(page.writes).toEqual([["msgt.lang", "pt"]]);
    expect(page.attributes["lang"]).toBe("pt-BR");
    expect(calls).toEqual(["first:pt", "second"]);

    removeSecond();
    setLanguage("zh");
    expect(calls).toEqual(["first:pt", "second", "first:zh"]);
    expect(page.attributes["lang"]).toBe("zh-CN");
  });

  it("does nothing when the language is already current", () => {
    const page = fakePage("es");
    startLanguage(page.env);
    let redraws = 0;
    onLanguageChange(() => redraws++);
    setLanguage("es");
    expect(page.writes).toEqual([]);
    expect(redraws).toBe(0);
  });

  it("still changes the running page when the choice cannot be stored", () => {
    const env: LanguageEnvironment = {
      storage: {
        getItem: () => null,
        setItem: () => {
          throw new Error("QuotaExceededError");
        },
      },
      navigator: { language: "en" },
    };
    startLanguage(env);
    let redraws = 0;
    onLanguageChange(() => redraws++);
    setLanguage("es");
    expect(currentLanguage()).toBe("es");
    expect(redraws).toBe(1);
  });
});

it("lists the languages in selector order with their labels and locales", () => {
  expect(languages.map((l) => [l.code, l.label, l.short, l.locale])).toEqual([
    ["en", "English", "EN", "en-US"],
    ["es", "Español", "ES", "es-ES"],
    ["pt", "Português", "PT", "pt-BR"],
    ["zh", "中文（简体）", "中文", "zh-CN"],
  ]);
});

describe("the navigator's locale as formatters read it", () => {
  // Under a C or POSIX locale some engines report "C" as the page's language,
  // which every Intl constructor rejects; the page's own locale replaces it.
  it.each([
    ["C", "en", "en-US"],
    ["POSIX", "en", "en-US"],
    ["C.UTF-8", "en", "en-US"],
    ["c", "en", "en-US"],
    ["not a tag!", "en", "en-US"],
    ["", "en", "en-US"],
    ["de-DE", "en", "en-US"],
    ["pt_BR.UTF-8", "pt", "pt-BR"],
    ["zh-CN", "zh", "zh-CN"],
  ] as const)("%s starts in %s and reads %s", (tag, code, locale) => {
    const prefs: { language: string; languages: string[] } = { language: tag, languages: [tag] };
    const page = fakePage(null, prefs);
    expect(startLanguage(page.env)).toBe(code);
    expect(prefs.language).toBe(locale);
    expect(prefs.languages).toEqual([locale]);
    expect(() => new Intl.NumberFormat(prefs.language).format(1234.5)).not.toThrow();
    expect(() => new Intl.DateTimeFormat(prefs.languages).format(0)).not.toThrow();
  });

  it("follows a change of the interface's language", () => {
    const prefs = { language: "C", languages: ["C"] };
    startLanguage(fakePage(null, prefs).env);
    setLanguage("pt");
    expect(prefs.language).toBe("pt-BR");
    expect(prefs.languages).toEqual(["pt-BR"]);
  });
});
