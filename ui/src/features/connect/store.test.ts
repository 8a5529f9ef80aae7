import { describe, expect, it, vi } from "vitest";

import type { ConnectResult } from "../../api";
import type { ConnectApi } from "./api";
import { newForm } from "./form";
import { type ConnectFrame, createConnectStore } from "./store";
import { savedRecord } from "./testRecords";

const server = { version: "7.0.4", topology: "ReplicaSet", hosts: ["a:1"], setName: "rs0" };
const opened: ConnectResult = { connId: "c1", name: "Prod", server };
const stored = savedRecord({ color: "#ffc857" });

/** A store over a stand-in back end whose every call succeeds, and a frame that records. */
function setUp(overrides: Partial<ConnectApi> = {}) {
  const api: ConnectApi = {
    listSaved: vi.fn(async () => [stored]),
    savedUri: vi.fn(async () => ({ uri: stored.uri, hasPassword: true })),
    save: vi.fn(async () => stored),
    remove: vi.fn(async () => undefined),
    test: vi.fn(async () => server),
    connect: vi.fn(async () => opened),
    connectSaved: vi.fn(async () => opened),
    revealPassword: vi.fn(async () => "p%40ss"),
    disconnect: vi.fn(async () => undefined),
    ...overrides,
  };
  const frame = {
    toast: vi.fn(),
    confirm: vi.fn(async () => true),
    addConnection: vi.fn(),
    askVault: vi.fn(async () => true),
  } satisfies ConnectFrame;
  return { api, frame, store: createConnectStore(api, frame) };
}

describe("connect store", () => {
  it("saves an edited form first, then connects with the string as typed and the saved id", async () => {
    const { api, frame, store } = setUp();
    const typed = "mongodb://app:pw@a:1/";
    store.getState().setForm({ ...newForm(), id: "s1", name: "Prod", uri: typed, color: "#ffc857" });
    await store.getState().connect();

    expect(api.save).toHaveBeenCalledWith(expect.objectContaining({ id: "s1", uri: typed }));
    expect(api.connect).toHaveBeenCalledWith(typed, "Prod", "s1");
    expect(frame.addConnection).toHaveBeenCalledWith({ ...opened, color: "#ffc857", savedId: "s1" });
    // The form now shows the stored record: no password, kept by the vault.
    expect(store.getState().form).toMatchObject({ uri: stored.uri, keepPassword: true });
    expect(frame.toast).toHaveBeenCalledWith("success", "Connected to Prod (MongoDB 7.0.4)");
  });

  it("connects a new form without saving it", async () => {
    const { api, store } = setUp();
    await store.getState().connect();
    expect(api.save).not.toHaveBeenCalled();
    expect(api.connect).toHaveBeenCalledWith(newForm().uri, "", undefined);
  });

  it.each([
    ["with the saved id while the vault keeps the password", true, "s1"],
    ["without it otherwise", undefined, undefined],
  ])("tests the string %s", async (_, keepPassword, savedId) => {
    const { api, frame, store } = setUp();
    store.getState().setForm({ ...newForm(), id: "s1", keepPassword });
    await store.getState().test();
    expect(api.test).toHaveBeenCalledWith(newForm().uri, savedId);
    expect(frame.toast).toHaveBeenCalledWith("success", "Connection OK — MongoDB 7.0.4 (ReplicaSet: rs0)");
  });

  it("rejects a form action's failure for its button to show, and toasts a list action's", async () => {
    const failure = { code: "mongo.auth", params: {}, detail: null };
    const { frame, store } = setUp({
      test: vi.fn(async () => Promise.reject(failure)),
      listSaved: vi.fn(async () => Promise.reject(failure)),
    });
    await expect(store.getState().test()).rejects.toBe(failure);
    await store.getState().reload();
    expect(frame.toast).toHaveBeenCalledWith("error", "Authentication failed: check user, password and authSource");
  });

  it("reveals the password only after the vault password is given again", async () => {
    const { api, frame, store } = setUp();
    store.getState().setForm({ ...newForm(), id: "s1", uri: "mongodb://app@a:1/", keepPassword: true });
    frame.askVault.mockResolvedValueOnce(false);
    await store.getState().reveal();
    expect(api.revealPassword).not.toHaveBeenCalled();

    await store.getState().reveal();
    expect(frame.askVault).toHaveBeenLastCalledWith("authorize");
    expect(store.getState().form.uri).toBe("mongodb://app:p%40ss@a:1");
    expect(store.getState().form.keepPassword).toBeUndefined();
  });

  it("removes after confirmation, and starts a new form when it held the removed one", async () => {
    const { api, frame, store } = setUp();
    store.getState().setForm({ ...newForm(), id: "s1", name: "Prod" });
    frame.confirm.mockResolvedValueOnce(false);
    await store.getState().remove(stored);
    expect(api.remove).not.toHaveBeenCalled();

    await store.getState().remove(stored);
    expect(api.remove).toHaveBeenCalledWith("s1");
    expect(store.getState().form).toEqual(newForm());
    expect(frame.confirm).toHaveBeenLastCalledWith(
      expect.objectContaining({ message: 'Remove the saved connection "Prod"?', danger: true }),
    );
  });

  it("stars a saved connection keeping its stored password", async () => {
    const { api, store } = setUp();
    await store.getState().toggleFavorite(stored);
    expect(api.save).toHaveBeenCalledWith({
      id: "s1",
      name: "Prod",
      uri: stored.uri,
      color: "#ffc857",
      favorite: true,
      keepPassword: true,
    });
    expect(api.listSaved).toHaveBeenCalled();
  });
});
