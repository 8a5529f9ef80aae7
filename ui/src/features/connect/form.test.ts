import { describe, expect, it } from "vitest";

import type { SavedConnection } from "../../api";
import { formAfterSave, formForEdit, formWithSecret, newForm, saveInput, showsKeepHint, topologyText } from "./form";

const stored: SavedConnection = {
  id: "id-1",
  name: "Local",
  uri: "mongodb://app@h:27017/shop",
  color: "#4cc3ff",
  favorite: false,
  lastUsed: null,
};

describe("connection form", () => {
  it("sends the whole record, leaving out what is absent", () => {
    expect(saveInput(newForm())).toEqual({ name: "", uri: "mongodb://localhost:27017", color: null, favorite: false });
    expect(saveInput({ ...newForm(), id: "x", keepPassword: false })).toMatchObject({ id: "x", keepPassword: false });
  });

  it("keeps the password in the vault after a save with a typed password", () => {
    const typed = { ...newForm(), name: "", uri: "mongodb://app:s3cret@h:27017/shop", color: "#4cc3ff" };
    const after = formAfterSave(typed, stored);
    expect(after).toEqual({ ...typed, id: "id-1", name: "Local", uri: stored.uri, keepPassword: true });
    expect(showsKeepHint(after)).toBe(true);
  });

  it("does not claim a kept password when none was typed or kept", () => {
    const after = formAfterSave({ ...newForm(), uri: "mongodb://h" }, { ...stored, uri: "mongodb://h" });
    expect(after.keepPassword).toBeUndefined();
    expect(showsKeepHint(after)).toBe(false);
    expect(formAfterSave({ ...after, keepPassword: true }, stored).keepPassword).toBe(true);
  });

  it.each([
    ["a kept password and a bare URI", { id: "1", keepPassword: true, uri: "mongodb://u@h" }, true],
    ["an unparsable URI", { id: "1", keepPassword: true, uri: "not a uri" }, true],
    ["a password typed over the kept one", { id: "1", keepPassword: true, uri: "mongodb://u:p@h" }, false],
    ["nothing in the vault", { id: "1", keepPassword: false, uri: "mongodb://u@h" }, false],
    ["an unsaved form", { keepPassword: true, uri: "mongodb://u@h" }, false],
  ])("keep hint with %s", (_name, fields, shown) => {
    expect(showsKeepHint({ ...newForm(), ...fields })).toBe(shown);
  });

  it("opens a saved record with its colour and whether the vault holds its password", () => {
    expect(formForEdit(stored, { uri: stored.uri, hasPassword: true })).toEqual({
      id: "id-1",
      name: "Local",
      uri: stored.uri,
      color: "#4cc3ff",
      favorite: false,
      keepPassword: true,
    });
  });
});

describe("revealing a saved password", () => {
  const form = { ...newForm(), id: "id-1", uri: "mongodb://app@h:27017/shop", keepPassword: true };

  it("puts the password back encoded and forgets that the vault keeps it", () => {
    const revealed = formWithSecret(form, "p%40ss%3Aw%C3%B6rd");
    expect(revealed.uri).toBe("mongodb://app:p%40ss%3Aw%C3%B6rd@h:27017/shop");
    expect(revealed.keepPassword).toBeUndefined();
    expect(showsKeepHint(revealed)).toBe(false);
  });

  it("changes nothing without a secret or with an unparsable URI", () => {
    expect(formWithSecret(form, null)).toBe(form);
    const bad = { ...form, uri: "garbage" };
    expect(formWithSecret(bad, "x")).toBe(bad);
  });

  it("fails on a secret that is not valid percent-encoding", () => {
    expect(() => formWithSecret(form, "100%")).toThrow(URIError);
  });
});

describe("topologyText", () => {
  it("names the replica set when there is one", () => {
    const server = { version: "7.0", hosts: [], topology: "ReplicaSet", setName: "rs0" };
    expect(topologyText(server)).toBe("ReplicaSet: rs0");
    expect(topologyText({ ...server, topology: "Standalone", setName: null })).toBe("Standalone");
  });
});
