import { expect, test } from "@playwright/test";

import { call, openPage } from "./page-bridge";

test.describe("bridge", () => {
  test("asks the back end for its version", async ({ page }) => {
    await openPage(page);
    expect(await call(page, "plugin:app|version")).toEqual({ value: "0.2.2" });
  });

  test("rejects an unknown command with the dispatcher's text", async ({ page }) => {
    await openPage(page);
    expect(await call(page, "no_such_command", {})).toEqual({ rejected: "Command no_such_command not found" });
    // A platform command outside the page's grant is refused before dispatch.
    const refused = await call(page, "plugin:nothing|here");
    expect(refused.rejected).toEqual(expect.stringContaining("plugin:nothing|here"));
  });

  test("delivers an event to a listener and stops after unlisten", async ({ page }) => {
    await openPage(page);
    const probe = await call(page, "plugin:event|emit", { event: "e2e-probe", payload: null });
    test.skip(
      typeof probe.rejected === "string" && probe.rejected.includes("not found"),
      "the host offers no way to emit an event from the page",
    );
    const result = await page.evaluate(async () => {
      const bridge = window.__mossgateBridge!;
      const seen: unknown[] = [];
      let arrived!: () => void;
      const first = new Promise<void>((resolve) => (arrived = resolve));
      const unlisten = await bridge.listen("e2e-ping", (event) => {
        seen.push(event);
        arrived();
      });
      await bridge.call("plugin:event|emit", { event: "e2e-ping", payload: { n: 1 } });
      await Promise.race([first, new Promise((r) => setTimeout(r, 5_000))]);
      await unlisten();
      await bridge.call("plugin:event|emit", { event: "e2e-ping", payload: { n: 2 } });
      await new Promise((r) => setTimeout(r, 300));
      return seen;
    });
    expect(result).toHaveLength(1);
    expect(result[0]).toMatchObject({ event: "e2e-ping", payload: { n: 1 } });
    expect(typeof (result[0] as { id: unknown }).id).toBe("number");
  });
});
