import { describe, expect, it } from "vitest";

import type { FileDialogOptions } from "../api";
import { type DialogKind, firstSelection, initialText, pathProblem, resolveTyped, typeOver } from "./pathPrompt";

const json: FileDialogOptions = { filters: [{ name: "JSON", extensions: ["json", "JSONL"] }] };

describe("paths typed into the page's file dialog", () => {
  const cases: [string, DialogKind, FileDialogOptions, string | null][] = [
    ["", "open", {}, "path.empty"],
    ["   ", "save", {}, "path.empty"],
    ["/tmp/a\u0000b", "open", {}, "path.nul"],
    ["data/out.json", "save", json, "path.relative"],
    ["~/out.json", "save", json, "path.relative"],
    ["/tmp/out.csv", "save", json, "path.kind"],
    ["/tmp/json", "open", json, "path.kind"],
    ["/tmp/.json", "open", json, "path.kind"],
    ["/tmp/out.json", "save", json, null],
    ["/tmp/OUT.JSONL", "open", json, null],
    ["/tmp/anything", "open", { filters: [{ name: "All", extensions: ["*"] }] }, null],
    ["/srv/dumps", "open", { directory: true, filters: json.filters ?? [] }, null],
    ["/tmp/a.b/file", "open", {}, null],
  ];
  it.each(cases)("%j (%s) → %s", (path, kind, options, problem) => {
    expect(pathProblem(path, kind, options)?.key ?? null).toBe(problem);
  });

  it("names the extensions it expects", () => {
    expect(pathProblem("/tmp/x.txt", "open", json)?.params).toEqual({ extensions: ".json, .jsonl" });
  });
});

describe("the page's file dialog starts", () => {
  it.each([
    ["an absolute default as it is", { defaultPath: "/data/x.json" }, "/home/ana", "/data/x.json"],
    ["a file name in the home folder", { defaultPath: "shop.orders.json" }, "/home/ana", "/home/ana/shop.orders.json"],
    ["the home folder alone without a default", {}, "/home/ana", "/home/ana/"],
    ["a root home", { defaultPath: "backup.mgvault" }, "/", "/backup.mgvault"],
    ["empty without a home", { defaultPath: "shop.orders.json" }, "", ""],
    ["empty with a relative home", { defaultPath: "x.json" }, "home", ""],
  ])("%s", (_name, options, home, text) => {
    expect(initialText(options, home)).toBe(text);
  });

  it.each([
    ["save: the file name's stem", "/home/ana/shop.orders.json", "save", [10, 21]],
    ["save: a name without extension", "/home/ana/backup", "save", [10, 16]],
    ["save: a folder alone", "/home/ana/", "save", [10, 10]],
    ["open: the caret at the end", "/home/ana/", "open", [10, 10]],
  ] as const)("with %s selected", (_name, text, kind, selection) => {
    expect(firstSelection(text, kind)).toEqual(selection);
  });
});

describe("typing over the proposed path", () => {
  const text = "/home/ana/shop.orders.json";
  const proposed = { text, selection: [10, 21] as [number, number], edited: false };
  it.each([
    ["a full path replaces it all", text, [10, 21], "/some/dir/full.json", "/some/dir/full.json"],
    ["a path from home replaces it all", text, [10, 21], "~/x.json", "~/x.json"],
    ["a name replaces the stem", text, [10, 21], "sales", "/home/ana/sales.json"],
    ["a slash once edited is a folder", "/home/ana/a.json", [11, 11], "/", "/home/ana/a/.json"],
    ["a slash where the caret was moved stays there", text, [26, 26], "/", `${text}/`],
  ] as const)("%s", (_name, value, selection, typed, after) => {
    expect(typeOver(value, [...selection], typed, proposed).value).toBe(after);
  });

  /** The field after each key of `keys` is typed, one by one, from the proposal with `selection` in place. */
  function typeKeys(kind: DialogKind, text: string, keys: string, selection = firstSelection(text, kind)) {
    const proposal = { text, selection: firstSelection(text, kind), edited: false };
    let value = text;
    let at: [number, number] = [...selection];
    for (const key of keys) {
      const next = typeOver(value, at, key, proposal);
      proposal.edited = true;
      value = next.value;
      at = [next.caret, next.caret];
    }
    return value;
  }

  it.each([
    ["a folder's path and a name in it", "open", "/tmp/dump-tiny", undefined, "/tmp/dump-tiny/tiny"],
    ["the proposed folder itself, then a slash", "open", "/tmp/dump-tiny", undefined, "/tmp/dump-tiny/"],
    ["over all of it selected first", "open", "/tmp/dump-tiny", [0, 14], "/tmp/dump-tiny/tiny"],
    ["a file in the proposed file's folder", "save", "/home/ana/a.json", undefined, "/home/ana/a.json/b.json"],
    ["from home, past the proposal", "open", "/home/ana/", undefined, "~/home/ana/x"],
  ] as const)("key by key, %s keeps every key", (_name, kind, text, selection, typed) => {
    expect(typeKeys(kind, text, typed, selection && [...selection])).toBe(typed);
  });

  it.each([
    ["~/out.json", "/home/ana", "/home/ana/out.json"],
    ["~", "/home/ana/", "/home/ana"],
    ["~/x", "/", "/x"],
    ["~bob/x", "/home/ana", "~bob/x"],
    ["~/x", "", "~/x"],
    ["/abs/x", "/home/ana", "/abs/x"],
  ])("%s in %s is %s", (path, home, resolved) => {
    expect(resolveTyped(path, home)).toBe(resolved);
  });
});
