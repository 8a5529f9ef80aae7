import { afterEach, beforeEach, expect, it } from "vitest";

import { resetLanguageForTests, setLanguage, startLanguage } from "./languages";
import { type Dictionary, isMessageKey, translator } from "./translator";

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
