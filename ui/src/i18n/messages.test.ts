import { afterEach, describe, expect, it } from "vitest";

import { allDictionaries } from "../app/allDictionaries";
import { failureText } from "./failures";
import { type LanguageCode, resetLanguageForTests, setLanguage, startLanguage } from "./languages";
import { type KeyOf, translator } from "./translator";

const {
  analysisMessages,
  captureMessages,
  commonMessages,
  docsMessages,
  errorMessages,
  importExportMessages,
  toolsMessages,
  vaultMessages,
  copilotMessages,
} = allDictionaries;

function inLanguage(code: LanguageCode): void {
  resetLanguageForTests();
  startLanguage({ navigator: { language: "en" } });
  setLanguage(code);
}

afterEach(() => resetLanguageForTests());

describe("texts of the views", () => {
  it("chooses plural forms by the raw count while showing the formatted one", () => {
    inLanguage("en");
    const docs = translator(docsMessages);
    expect(docs("docs.editor.inserted", { n: 1, count: "1" })).toBe("Document inserted");
    expect(docs("docs.editor.inserted", { n: 3, count: "3" })).toBe("3 documents inserted");
    const common = translator(commonMessages);
    expect(common("ejson.fields", { n: 3 })).toBe("{3 fields}");
    expect(common("ejson.fields", { n: 1 })).toBe("{1 field}");
    expect(docs("docs.cell.object", { n: 3 })).toBe("{ 3 fields }");
    inLanguage("pt");
    expect(docs("docs.bulkDeleted", { n: 1000, count: "1.000" })).toBe("1.000 documentos excluídos");
    expect(docs("docs.bulkDeleted", { n: 1, count: "1" })).toBe("1 documento excluído");
  });

  it("keeps the bar of the pipe delimiter in every language", () => {
    for (const code of ["pt", "en", "es", "zh"] as const) {
      inLanguage(code);
      expect(translator(importExportMessages)("ie.import.pipe")).toMatch(/[(（]\|[)）]$/);
    }
  });

  it("gives Chinese one form for every count", () => {
    inLanguage("zh");
    const tools = translator(toolsMessages);
    expect(tools("tools.restore.run", { n: 1 })).toBe("恢复 1 个集合");
    expect(tools("tools.restore.run", { n: 4 })).toBe("恢复 4 个集合");
  });

  it("keeps same-named keys of different dictionaries apart", () => {
    inLanguage("en");
    expect(translator(vaultMessages)("vault.locked")).toBe("Vault locked");
    expect(translator(errorMessages)("vault.locked")).toBe("The vault is locked");
    expect(translator(analysisMessages)("title")).toBe("Slow operation analysis");
    expect(translator(captureMessages)("title")).toBe("Query patterns");
  });

  it("distinguishes the two forms of the selected count where English does not", () => {
    for (const lang of ["pt", "es"] as const) {
      const [one, many] = toolsMessages[lang]["tools.restore.selected"].split("|");
      expect(one).not.toBe(many);
    }
  });

  it("shows an unknown finding code as the code", () => {
    inLanguage("es");
    const an = translator(analysisMessages);
    expect(an("an.somethingNew" as KeyOf<typeof analysisMessages>)).toBe("an.somethingNew");
    expect(an("an.suggestIndex", { keys: "{ a: 1 }" })).toBe("Crea el índice { a: 1 } para esta consulta.");
  });

  it("wraps a failure text into the copilot's error reply", () => {
    inLanguage("en");
    const message = failureText({ code: "ai.http", params: { provider: "OpenAI", status: "429" }, detail: null });
    expect(translator(copilotMessages)("copilot.errorMessage", { message })).toBe(
      "⚠️ **Error:** OpenAI answered HTTP 429",
    );
  });

  it("writes the analysis prompt for the copilot on several lines with a code block", () => {
    inLanguage("en");
    const prompt = translator(analysisMessages)("copilotPrompt", {
      ns: "shop.orders",
      op: "find",
      ms: "1200",
      plan: "COLLSCAN",
      docs: "10",
      keys: "0",
      returned: "1",
      command: "db.orders.find({})",
      findings: "…",
    });
    expect(prompt.split("\n")).toEqual([
      "Analyze this slow MongoDB operation and tell me how to improve the query and/or the indexes. Explain your reasoning.",
      "",
      "Namespace: shop.orders",
      "Operation: find",
      "Duration: 1200 ms",
      "Plan: COLLSCAN",
      "Docs examined: 10 · keys examined: 0 · returned: 1",
      "Command:",
      "```js",
      "db.orders.find({})",
      "```",
      "Automatic diagnosis: …",
    ]);
  });
});
