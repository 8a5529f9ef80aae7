import { afterEach, describe, expect, it } from "vitest";

import surface from "../api/surface.json";
import { errorMessages } from "./dictionaries";
import { appErrorText, failureText, writerText } from "./failures";
import { type LanguageCode, resetLanguageForTests, setLanguage, startLanguage } from "./languages";
import { textIn } from "./translator";

function inLanguage(code: LanguageCode): void {
  resetLanguageForTests();
  startLanguage({ navigator: { language: "en" } });
  setLanguage(code);
}

afterEach(() => resetLanguageForTests());

describe("appErrorText in English", () => {
  it.each([
    ["other shows its detail alone", { code: "other", params: {}, detail: "boom" }, "boom"],
    [
      "text with a parameter, then the detail",
      { code: "mongo.command", params: { codeName: "BadValue" }, detail: "x must be positive" },
      "The command failed (BadValue): x must be positive",
    ],
    ["unknown code with detail", { code: "weird.thing", params: {}, detail: "raw" }, "weird.thing: raw"],
    ["unknown code without detail", { code: "weird.thing", params: {}, detail: null }, "weird.thing"],
    ["empty detail adds nothing", { code: "io", params: {}, detail: "" }, "File error"],
    [
      "function, text and parse position",
      { code: "parse.fn.hexId", params: { func: "ObjectId", line: "1", col: "10" }, detail: null },
      "ObjectId(): invalid 24-character hex (line 1, column 10)",
    ],
    [
      "parse error without a line has no position",
      { code: "parse.trailing", params: { line: "", col: "3" } },
      "Unexpected content after the value",
    ],
    [
      "import error with line and column",
      { code: "import.badValue", params: { line: "4", column: "age", value: "x", expected: "int" } },
      "Line 4, column 'age': Value 'x' is not a valid int",
    ],
    [
      "import error with a line only",
      { code: "import.notObject", params: { line: "4", found: "Array" } },
      "Expected an object, found Array",
    ],
    [
      "every decoration at once",
      { code: "parse.badDate", params: { func: "ISODate", line: "2", col: "5", value: "yesterday" }, detail: "more" },
      "ISODate(): Invalid date 'yesterday' (line 2, column 5): more",
    ],
    [
      "a parameter named detail is replaced by the record's detail",
      { code: "other", params: { detail: "stale" }, detail: null },
      "",
    ],
  ])("%s", (_name, record, expected) => {
    inLanguage("en");
    expect(appErrorText(record)).toBe(expected);
  });
});

describe("appErrorText in other languages", () => {
  it("uses the full-width colon and no blank before the position in Chinese", () => {
    inLanguage("zh");
    expect(appErrorText({ code: "parse.fn.hexId", params: { func: "ObjectId", line: "1", col: "10" } })).toBe(
      "ObjectId()：无效的 24 位十六进制字符串（第 1 行，第 10 列）",
    );
    expect(appErrorText({ code: "mongo.command", params: { codeName: "X" }, detail: "d" })).toBe(
      "命令执行失败（X）：d",
    );
    expect(appErrorText({ code: "import.docFailed", params: { line: "3", column: "a", index: "7" } })).toBe(
      "第 3 行，列“a”：文档 7 未插入",
    );
  });

  it("translates in Portuguese and Spanish with the same decorations", () => {
    inLanguage("pt");
    expect(appErrorText({ code: "vault.passwordTooShort", params: { n: "8" }, detail: "x" })).toBe(
      "A senha do cofre deve ter pelo menos 8 caracteres: x",
    );
    inLanguage("es");
    expect(appErrorText({ code: "parse.badNumber", params: { text: "1e", line: "1", col: "2" } })).toBe(
      "Número no válido '1e' (línea 1, columna 2)",
    );
  });
});

describe("a CSV error that names its reason", () => {
  const unclosed = {
    code: "csv",
    params: { reason: "unclosedQuote", record: "4", line: "5" },
    detail: "record 4: a quoted field is not closed before the end of the file",
  };
  it.each([
    ["en", unclosed, "Invalid CSV: record 4: a quoted field is not closed before the end of the file"],
    ["pt", unclosed, "CSV inválido: registro 4: um campo entre aspas não é fechado antes do fim do arquivo"],
    ["es", unclosed, "CSV no válido: registro 4: un campo entre comillas no se cierra antes del final del archivo"],
    ["zh", unclosed, "CSV 无效：第 4 条记录：带引号的字段在文件结束前没有闭合"],
    [
      "pt",
      { code: "csv", params: { reason: "recordTooLarge", record: "12000" }, detail: "record 12000 is too large" },
      "CSV inválido: o registro 12.000 é grande demais",
    ],
    [
      "pt",
      { code: "csv", params: { reason: "columnConflict", parent: '"v"', column: '"v.x"' }, detail: "English" },
      'CSV inválido: as colunas "v" e "v.x" entram em conflito: "v" não pode conter um valor e um subdocumento ao mesmo tempo',
    ],
    // A reason the interface does not know, or none: the detail as it came.
    ["pt", { code: "csv", params: { reason: "later", record: "2" }, detail: "new text" }, "CSV inválido: new text"],
    ["pt", { code: "csv", params: {}, detail: "disk gone" }, "CSV inválido: disk gone"],
  ] as const)("in %s: %s", (lang, record, expected) => {
    inLanguage(lang);
    expect(appErrorText(record)).toBe(expected);
  });
});

describe("a file error of the system", () => {
  const missing = {
    code: "io",
    params: { reason: "notFound", path: "/srv/dumps/a.json" },
    detail: "No such file or directory (/srv/dumps/a.json)",
  };
  it.each([
    ["pt", missing, "Erro de arquivo: o arquivo ou a pasta não existe (/srv/dumps/a.json)"],
    ["en", missing, "File error: the file or folder does not exist (/srv/dumps/a.json)"],
    ["es", missing, "Error de archivo: el archivo o la carpeta no existe (/srv/dumps/a.json)"],
    ["zh", missing, "文件错误：文件或文件夹不存在 (/srv/dumps/a.json)"],
    [
      "pt",
      { code: "io", params: { reason: "noSpace" }, detail: "No space left on device" },
      "Erro de arquivo: não há espaço livre no disco",
    ],
    // Refusals of our own name their reason as the system's failures do.
    [
      "pt",
      {
        code: "io",
        params: { reason: "folderMissing", path: "/srv/gone" },
        detail: "the folder /srv/gone does not exist (/srv/gone)",
      },
      "Erro de arquivo: a pasta não existe (/srv/gone)",
    ],
    [
      "es",
      {
        code: "io",
        params: { reason: "tooLarge", limit: "1048576", path: "/srv/a.json" },
        detail: "larger than the 1048576 bytes such a file may hold (/srv/a.json)",
      },
      "Error de archivo: el archivo supera los 1.048.576 bytes que puede tener (/srv/a.json)",
    ],
    // A failure the interface cannot word: the detail as it came.
    ["pt", { code: "io", params: {}, detail: "gzip: bad header" }, "Erro de arquivo: gzip: bad header"],
  ] as const)("in %s: %s", (lang, record, expected) => {
    inLanguage(lang);
    expect(appErrorText(record)).toBe(expected);
  });
});

describe("an error that names the writer whose wait was cancelled", () => {
  const cancelled = (what: string) => ({
    code: "docs.fenceWaitCancelled",
    params: { ns: "shop.orders", what },
    detail: null,
  });
  it.each([
    [
      "en",
      "import",
      "Nothing was written: the wait for the unanswered writes of the import on shop.orders was cancelled",
    ],
    [
      "en",
      "insertDocuments",
      "Nothing was written: the wait for the unanswered writes of the insertion of documents on shop.orders was cancelled",
    ],
    [
      "pt",
      "import",
      "Nada foi gravado: a espera pelas gravações sem resposta (importação) em shop.orders foi cancelada",
    ],
    [
      "es",
      "dropCollection",
      "No se escribió nada: se canceló la espera de las escrituras sin respuesta (eliminación de colección) en shop.orders",
    ],
    ["zh", "restore", "未写入任何内容：已取消对 shop.orders 上未答复写入（恢复）的等待"],
    // A writer the interface does not know is shown as it came.
    ["pt", "sync", "Nada foi gravado: a espera pelas gravações sem resposta (sync) em shop.orders foi cancelada"],
  ] as const)("in %s: %s", (lang, what, expected) => {
    inLanguage(lang);
    expect(appErrorText(cancelled(what))).toBe(expected);
  });

  // Every writer the back end's fence names, read from its declared surface, in every language.
  const writers = [...surface.unions.Writer.matchAll(/"([^"]+)"/g)].map((m) => m[1] ?? "");
  it.each(["pt", "en", "es", "zh"] as const)("words each of the %s writers in every language", (lang) => {
    expect(writers.length).toBeGreaterThanOrEqual(16);
    inLanguage(lang);
    const texts = new Set<string>();
    for (const writer of writers) {
      expect(textIn(errorMessages, lang, `writer.${writer}`), writer).toBeDefined();
      const words = writerText(writer);
      // Only English names the import and the restore as the back end does.
      if (lang !== "en" || !["import", "restore"].includes(writer)) expect(words, writer).not.toBe(writer);
      expect(appErrorText(cancelled(writer))).toContain(words);
      texts.add(words);
    }
    // No two writers share their words.
    expect(texts.size).toBe(writers.length);
  });
});

describe("failureText", () => {
  it("turns every kind of failure into text", () => {
    inLanguage("en");
    expect(failureText("Command x not found")).toBe("Command x not found");
    expect(failureText({ code: "job.cancelled", params: {}, detail: null })).toBe("Operation cancelled");
    expect(failureText(new TypeError("bad bridge"))).toBe("bad bridge");
    expect(failureText({ code: 5 })).toBe('{"code":5}');
    expect(failureText(undefined)).toBe("undefined");
    const cyclic: Record<string, unknown> = {};
    cyclic["self"] = cyclic;
    expect(failureText(cyclic)).toBe("[object Object]");
  });
});
