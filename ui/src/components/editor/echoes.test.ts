import { describe, expect, it } from "vitest";

import { EditorEchoes } from "./echoes";

describe("EditorEchoes", () => {
  it("takes a late echo of an older text for an echo, not for a text to apply", () => {
    const echoes = new EditorEchoes();
    // Typed "{ $l" then "t" before the parent's render with "{ $l}" arrived.
    echoes.sentByEditor("{ $l}");
    echoes.sentByEditor("{ $lt}");
    expect(echoes.isEcho("{ $l}")).toBe(true);
    expect(echoes.isEcho("{ $lt}")).toBe(true);
  });

  it("applies what the parent sets itself, also a text the editor had sent before the parent caught up", () => {
    const echoes = new EditorEchoes();
    echoes.sentByEditor("");
    echoes.sentByEditor("a");
    expect(echoes.isEcho("a")).toBe(true);
    // The parent caught up; a reset to an earlier text is the parent's own.
    expect(echoes.isEcho("")).toBe(false);
    expect(echoes.isEcho("{}")).toBe(false);
  });

  it("forgets echoes skipped over and keeps at most its limit", () => {
    const echoes = new EditorEchoes(3);
    for (const text of ["a", "ab", "abc", "abcd"]) echoes.sentByEditor(text);
    expect(echoes.isEcho("a")).toBe(false); // beyond the limit: the parent's own
    for (const text of ["x", "xy", "xyz"]) echoes.sentByEditor(text);
    expect(echoes.isEcho("xy")).toBe(true);
    expect(echoes.isEcho("x")).toBe(false);
    echoes.sentByEditor("q");
    echoes.clear();
    expect(echoes.isEcho("q")).toBe(false);
  });
});
