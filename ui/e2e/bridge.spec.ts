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
    // Turning the MCP endpoint on and off is a real change the back end
    // reports as "mcp-status", once per change.
    const result = await page.evaluate(async () => {
      const bridge = window.__mossgateBridge!;
      const view = (await bridge.call("ai_settings")) as {
        provider: string;
        models: unknown;
        openaiBaseUrl: string;
        ollamaBaseUrl: string;
        approval: string;
        mcp: { enabled: boolean; port: number };
      };
      const save = (enabled: boolean) =>
        bridge.call("ai_save_settings", {
          settings: {
            provider: view.provider,
            models: view.models,
            openaiBaseUrl: view.openaiBaseUrl,
            ollamaBaseUrl: view.ollamaBaseUrl,
            approval: view.approval,
            mcpEnabled: enabled,
            mcpPort: view.mcp.port,
          },
        });
      const seen: unknown[] = [];
      let arrived!: () => void;
      const first = new Promise<void>((resolve) => (arrived = resolve));
      const unlisten = await bridge.listen("mcp-status", (event) => {
        seen.push(event);
        arrived();
      });
      await save(!view.mcp.enabled);
      await Promise.race([first, new Promise((r) => setTimeout(r, 5_000))]);
      await unlisten();
      await save(view.mcp.enabled);
      await new Promise((r) => setTimeout(r, 500));
      return { seen, wasEnabled: view.mcp.enabled };
    });
    expect(result.seen).toHaveLength(1);
    expect(result.seen[0]).toMatchObject({ event: "mcp-status", payload: { enabled: !result.wasEnabled } });
    expect(typeof (result.seen[0] as { id: unknown }).id).toBe("number");
  });
});
