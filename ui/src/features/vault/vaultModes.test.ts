import { describe, expect, it } from "vitest";

import { checkNewPassword, modeFields, usesRemember, vaultMenu } from "./vaultModes";

describe("new vault passwords", () => {
  it.each([
    ["seven characters", "1234567", "1234567", "tooShort"],
    ["eight characters", "12345678", "12345678", null],
    ["a mismatch", "12345678", "12345679", "mismatch"],
    ["short and mismatched reports the length", "123", "456", "tooShort"],
    ["eight characters outside the basic plane", "🔑🔑🔑🔑🔑🔑🔑🔑", "🔑🔑🔑🔑🔑🔑🔑🔑", null],
    ["four emoji are only four characters", "🔑🔑🔑🔑", "🔑🔑🔑🔑", "tooShort"],
  ])("%s", (_name, password, confirm, problem) => {
    expect(checkNewPassword(password, confirm)).toBe(problem);
  });
});

describe("vault dialog modes", () => {
  it("asks for the fields and the remember box of each mode", () => {
    const modes = ["create", "unlock", "authorize", "change", "backup", "restore"] as const;
    expect(modes.map((m) => [m, modeFields(m), usesRemember(m)])).toEqual([
      ["create", { current: false, confirm: true }, true],
      ["unlock", { current: false, confirm: false }, true],
      ["authorize", { current: false, confirm: false }, false],
      ["change", { current: true, confirm: true }, false],
      ["backup", { current: false, confirm: false }, false],
      ["restore", { current: false, confirm: false }, true],
    ]);
  });

  it("offers no restore while the vault is locked", () => {
    expect(vaultMenu("missing")).toEqual(["create", "restore"]);
    expect(vaultMenu("locked")).toEqual(["unlock"]);
    expect(vaultMenu("unlocked")).toEqual(["lock", "change", "backup", "restore"]);
  });
});
