import { describe, expect, it } from "vitest";

import type { FileDialogOptions } from "../api";
import { type DialogKind, pathProblem } from "./pathPrompt";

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
