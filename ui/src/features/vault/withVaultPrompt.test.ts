import { beforeEach, describe, expect, it, vi } from "vitest";

import { useVaultStore } from "./store";
import { withVaultPrompt } from "./withVaultPrompt";

const locked = { code: "vault.locked", params: {}, detail: null };
const missing = { code: "vault.missing", params: {}, detail: null };
const auth = { code: "mongo.auth", params: {}, detail: "bad" };

/** A call that fails with the given values in turn, then succeeds. */
function failing(...failures: unknown[]) {
  let calls = 0;
  const call = vi.fn(async () => {
    const failure = failures[calls++];
    if (failure !== undefined) throw failure;
    return "ok";
  });
  return call;
}

describe("withVaultPrompt", () => {
  it.each([
    ["locked vault opens unlock", locked, "unlock"],
    ["missing vault opens create", missing, "create"],
  ])("%s, then runs the call again", async (_name, failure, mode) => {
    const call = failing(failure);
    const ask = vi.fn(async () => true);
    await expect(withVaultPrompt(call, ask)).resolves.toBe("ok");
    expect(ask).toHaveBeenCalledWith(mode);
    expect(call).toHaveBeenCalledTimes(2);
  });

  it("fails with the first error when the prompt is cancelled", async () => {
    const call = failing(missing);
    await expect(withVaultPrompt(call, async () => false)).rejects.toBe(missing);
    expect(call).toHaveBeenCalledTimes(1);
  });

  it("asks only once: a second vault failure comes back as it is", async () => {
    const second = { ...locked, detail: "again" };
    const call = failing(locked, second);
    const ask = vi.fn(async () => true);
    await expect(withVaultPrompt(call, ask)).rejects.toBe(second);
    expect(ask).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["another error record", auth],
    ["a plain text", "Command x not found"],
    ["a vault-like text", "vault.locked"],
  ])("passes %s through without asking", async (_name, failure) => {
    const ask = vi.fn(async () => true);
    await expect(withVaultPrompt(failing(failure), ask)).rejects.toBe(failure);
    expect(ask).not.toHaveBeenCalled();
  });
});

describe("vault store", () => {
  beforeEach(() => useVaultStore.setState({ status: null, request: null }));

  it("completes the open prompt with the user's answer", async () => {
    const done = useVaultStore.getState().ask("unlock");
    expect(useVaultStore.getState().request?.mode).toBe("unlock");
    useVaultStore.getState().finish(true);
    await expect(done).resolves.toBe(true);
    expect(useVaultStore.getState().request).toBeNull();
  });

  it("cancels an open prompt when another one is asked for", async () => {
    const first = useVaultStore.getState().ask("backup");
    const second = useVaultStore.getState().ask("authorize");
    await expect(first).resolves.toBe(false);
    expect(useVaultStore.getState().request?.mode).toBe("authorize");
    useVaultStore.getState().finish(false);
    await expect(second).resolves.toBe(false);
  });

  it("guards the prompt through the store when no asker is given", async () => {
    const call = failing(locked);
    const result = withVaultPrompt(call);
    await vi.waitFor(() => expect(useVaultStore.getState().request?.mode).toBe("unlock"));
    useVaultStore.getState().finish(true);
    await expect(result).resolves.toBe("ok");
  });

  it("keeps the status of every answer", () => {
    useVaultStore.getState().setInfo({ status: "locked", authorized: false, migrated: 0 });
    expect(useVaultStore.getState().status).toBe("locked");
  });
});
