import { describe, expect, it } from "vitest";

import { allDictionaries } from "../app/allDictionaries";
import { placeholdersOf } from "./format";
import type { Dictionary } from "./translator";

// Texts whose bar is an ordinary character, shown without parameters in every language.
const LITERAL_BARS = new Set(["ie.import.pipe"]);

const bars = (text: string) => text.split("|").length - 1;
const entries = Object.entries(allDictionaries) as Array<[string, Dictionary<string>]>;

describe.each(entries)("%s", (_name, dict) => {
  const reference = Object.keys(dict.en);

  it("has the same keys in the same order in every language", () => {
    expect(Object.keys(dict)).toEqual(["pt", "en", "es", "zh"]);
    for (const lang of ["pt", "es", "zh"] as const) expect(Object.keys(dict[lang])).toEqual(reference);
  });

  it("has the same placeholders and plural forms in every language, and no empty text", () => {
    const faults: string[] = [];
    for (const key of reference) {
      const en = dict.en[key] ?? "";
      const names = placeholdersOf(en).sort();
      for (const lang of ["pt", "en", "es", "zh"] as const) {
        const text = dict[lang][key] ?? "";
        if (text.trim() === "") faults.push(`${lang} ${key}: empty`);
        const own = placeholdersOf(text).sort();
        if (own.join() !== names.join()) faults.push(`${lang} ${key}: placeholders ${own.join()} vs ${names.join()}`);
        const expected = lang === "zh" && !LITERAL_BARS.has(key) ? 0 : bars(en);
        if (bars(text) !== expected) faults.push(`${lang} ${key}: ${bars(text)} bars, expected ${expected}`);
      }
      if (bars(en) > 1) faults.push(`en ${key}: more than two forms`);
    }
    expect(faults).toEqual([]);
  });
});

describe("error dictionary", () => {
  const { errorMessages } = allDictionaries;

  it("has only 'other' showing the detail, and the position texts", () => {
    const withDetail = Object.entries(errorMessages.pt).filter(([, text]) => text.includes("{detail}"));
    expect(withDetail.map(([key]) => key)).toEqual(["other"]);
    expect(errorMessages.en["parse.at"]).toBe("(line {line}, column {col})");
    expect(errorMessages.en["import.at"]).toBe("Line {line}, column '{column}'");
    expect(errorMessages.zh["parse.at"].startsWith("（")).toBe(true);
  });
});

// Texts that Portuguese or Spanish write as English does: MongoDB's and the
// tools' own terms, words both languages borrow, and texts of placeholders alone.
const SAME_AS_ENGLISH = new Set([
  "{detail}",
  "{processed} {label}",
  "{db}: {error}",
  "Backup…",
  "Hosts",
  "Host",
  "Color",
  "Pipeline",
  "Cluster",
  "Cluster · {name}",
  "Shell",
  "Schema",
  "view",
  "Visual",
  "total",
  "Total",
  "virtual",
  "cache",
  "Namespace",
  "Plan",
  "via MCP",
  "error",
  "⚠️ **Error:** {message}",
  "Ollama (local)",
  "Token (Authorization: Bearer)",
  "replica set",
  "Replica set {name}",
  "standalone",
  "Optime",
  "Heartbeat",
  "Ping",
  "{n} shard|{n} shards",
  "Shard",
  "Dump",
  // The query bar's button, named after the server's command.
  "Explain",
  "mongosh {version}",
  "PATH",
]);

describe("Portuguese and Spanish", () => {
  it("leave no text in English beyond the shared terms", () => {
    const left: string[] = [];
    for (const [name, dict] of entries) {
      for (const lang of ["pt", "es"] as const) {
        for (const [key, text] of Object.entries(dict[lang])) {
          if (text === dict.en[key] && /[a-z]{3}/i.test(text) && !SAME_AS_ENGLISH.has(text)) {
            left.push(`${name} ${lang} ${key}: ${text}`);
          }
        }
      }
    }
    expect(left).toEqual([]);
  });
});
