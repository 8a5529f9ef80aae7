import { afterEach, beforeEach, expect, it } from "vitest";

import { resetLanguageForTests, setLanguage, startLanguage } from "./languages";
import { type Dictionary, dictionary, isMessageKey, translator } from "./translator";

type Key = "both" | "englishOnly" | "nowhere" | "empty" | "plural";

// A small dictionary with gaps that the real ones never have, to show the fallbacks.
const sample = {
  pt: { both: "ambos {x}", empty: "", plural: "{n} item|{n} itens" },
  en: { both: "both {x}", englishOnly: "English only", empty: "not used", plural: "{n} item|{n} items" },
  es: { both: "ambos {x}" },
  zh: { both: "两者 {x}", plural: "{n} 项" },
} as unknown as Dictionary<Key>;

beforeEach(() => startLanguage({ navigator: { language: "pt-BR" } }));
afterEach(() => resetLanguageForTests());

it("looks up the current language, then English, then the key", () => {
  const t = translator(sample);
  expect(t("both", { x: 1 })).toBe("ambos 1");
  expect(t("englishOnly")).toBe("English only");
  expect(t("nowhere")).toBe("nowhere");
  expect(t("empty")).toBe("");
});

it("answers in the language of the moment, even when kept", () => {
  const t = translator(sample);
  setLanguage("zh");
  expect(t("plural", { n: 1 })).toBe("1 项");
  expect(t("plural", { n: 5 })).toBe("5 项");
  setLanguage("es");
  expect(t("plural", { n: 2 })).toBe("2 items");
});

it("recognises only keys of the dictionary", () => {
  expect(isMessageKey(sample, "both")).toBe(true);
  expect(isMessageKey(sample, "toString")).toBe(false);
  expect(translator(sample)("toString" as Key)).toBe("toString");
});

it("makes a language's table the first time it is read, once, and frozen", () => {
  const made = { pt: 0, es: 0, zh: 0 };
  const table = (lang: keyof typeof made, text: string) => () => {
    made[lang]++;
    return { both: text };
  };
  const dict = dictionary(table("pt", "ambos"), { both: "both" }, table("es", "ambos (es)"), table("zh", "两者"));
  expect(made).toEqual({ pt: 0, es: 0, zh: 0 });

  // The page starts in Portuguese: only that table is made.
  expect(translator(dict)("both")).toBe("ambos");
  expect(made).toEqual({ pt: 1, es: 0, zh: 0 });
  expect(dict.pt).toBe(dict.pt);
  expect(Object.isFrozen(dict.pt)).toBe(true);

  setLanguage("zh");
  expect(translator(dict)("both")).toBe("两者");
  expect(translator(dict)("both")).toBe("两者");
  expect(made).toEqual({ pt: 1, es: 0, zh: 1 });
  // Every table, read through the dictionary's entries, as the checks over all dictionaries read them.
  expect(Object.fromEntries(Object.entries(dict).map(([lang, t]) => [lang, t.both]))).toEqual({
    pt: "ambos",
    en: "both",
    es: "ambos (es)",
    zh: "两者",
  });
  expect(made).toEqual({ pt: 1, es: 1, zh: 1 });
});
