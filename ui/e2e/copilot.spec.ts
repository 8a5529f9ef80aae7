import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";

import { expect, type Page, test, type TestInfo } from "@playwright/test";

import { call, openWorkPage } from "./page-bridge";
import { lastUserText, type StandIn, startStandIn, toolResults } from "./provider-stand-in";
import { server, testUri } from "./server";

// A user sets the copilot up with a local OpenAI-compatible model server (a
// stand-in started by the test) and its key, switches the MCP endpoint on,
// then talks with the copilot about a collection: a streamed answer with
// tool calls, one approved and one denied, a stopped turn, and an earlier
// chat opened from the history. The steps share one page and run in order.

const stamp = server()
  .token.replace(/[^a-z0-9]/gi, "")
  .slice(0, 10)
  .toLowerCase();
const DB = `copilot_${stamp}`;
const API_KEY = `sk-e2e-${stamp}-secret`;
const VAULT_PASSWORD = "copilot e2e vault";
// Below the range the system hands out for outgoing connections (32768 and
// up), which a busy test run fills: a port in use there makes the endpoint
// fail to start for reasons of the machine, not of the program.
const MCP_PORT = 20000 + Math.floor(Math.random() * 9000);
const QUESTION = "How many orders are there?";
const ESSAY = "Write a long essay about indexes";
const HOSTILE = [
  "There are **3** orders.",
  "",
  "<script>window.__pwned = 1</script>",
  "",
  '<img src=x onerror="window.__pwned = 2">',
  "",
  "[open me](javascript:window.__pwned=3) or [the docs](https://www.mongodb.com/docs/)",
].join("\n");

function dataDir(): string {
  const dir = process.env["MOSSGATE_E2E_DATA_DIR"];
  if (!dir) throw new Error("MOSSGATE_E2E_DATA_DIR is not set: run the end-to-end tests through scripts/run-e2e");
  return dir;
}

/** Every file under a folder, with its content. */
function filesUnder(dir: string): { path: string; bytes: Buffer }[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return filesUnder(path);
    return entry.isFile() ? [{ path, bytes: readFileSync(path) }] : [];
  });
}

async function seed(page: Page) {
  const connected = (await call(page, "connect", { uri: testUri(), name: "seed" })) as { value?: { connId: string } };
  const connId = connected.value!.connId;
  const docs = "[{ n: 1, total: 10 }, { n: 2, total: 20 }, { n: 3, total: 30 }]";
  expect(await call(page, "insert_documents", { connId, db: DB, coll: "orders", documents: docs })).toHaveProperty(
    "value",
  );
  await call(page, "disconnect", { connId });
}

/**
 * The model's side of the conversations: "ping" for the connection test; the
 * question about orders looks at the user's screen, counts (approved by the
 * user), tries a find (denied) and answers with hostile Markdown; the essay
 * streams slowly until it is stopped.
 */
function script(request: Parameters<Parameters<typeof startStandIn>[0]>[0]) {
  const text = lastUserText(request);
  if (text === "ping") return { text: ["pong"] };
  if (text === QUESTION) {
    const done = toolResults(request).length;
    if (done === 0) return { tool: { name: "get_user_view", arguments: {} } };
    if (done === 1) return { tool: { name: "count", arguments: {} } };
    if (done === 2) return { tool: { name: "find", arguments: { limit: 1 } } };
    return { text: HOSTILE.match(/[\s\S]{1,12}/g)!, gapMs: 20 };
  }
  if (text === ESSAY) return { text: Array.from({ length: 120 }, (_, i) => `word${i} `), gapMs: 250 };
  throw new Error(`no answer scripted for ${JSON.stringify(text)}`);
}

async function shot(page: Page, info: TestInfo, name: string) {
  await page.screenshot({ path: info.outputPath(`${name}.png`) });
}

const toast = (page: Page, text: string | RegExp) => page.locator(".toast").filter({ hasText: text });
const panel = (page: Page) => page.getByTestId("copilot-panel");
const dialog = (page: Page) => page.getByTestId("ai-settings");
const composer = (page: Page) =>
  panel(page).getByRole("textbox", { name: "Ask about this collection, query or performance…" });
const card = (page: Page, tool: string) =>
  panel(page)
    .getByTestId("copilot-conversation")
    .getByTestId("copilot-tool")
    .filter({ has: page.locator(".copilot-tool-name", { hasText: new RegExp(`^${tool}$`) }) });

test.describe.serial("copilot and its settings", () => {
  let page: Page;
  let standIn: StandIn;
  let errors: string[] = [];

  test.beforeAll(async ({ browser }) => {
    standIn = await startStandIn(script);
    ({ page, errors } = await openWorkPage(browser, { width: 1440, height: 900 }));
    await seed(page);
    await page.getByRole("textbox", { name: "URI" }).fill(testUri());
    await page.getByRole("button", { name: "Connect", exact: true }).click();
    await expect(page.getByTestId("navigator")).toBeVisible();
  });

  test.afterAll(async () => {
    expect(errors).toEqual([]);
    await page.close();
    await standIn.close();
  });

  test("the settings keep the key in the vault and show the MCP client configuration", async ({}, info) => {
    const vault = ((await call(page, "vault_status")) as { value: { status?: string } }).value;
    await page.keyboard.press("Control+I");
    await expect(panel(page)).toBeVisible();
    await panel(page).getByRole("button", { name: "Settings (model and MCP)" }).click();
    await expect(dialog(page).getByRole("heading", { name: "Copilot and MCP" })).toBeVisible();

    await dialog(page).getByRole("radio", { name: "OpenAI" }).click();
    await dialog(page).getByRole("combobox", { name: "Model" }).fill("gpt-e2e");
    await dialog(page).getByRole("textbox", { name: "Base URL" }).fill(standIn.baseUrl);
    await dialog(page).getByLabel("API key").fill(API_KEY);

    // A test uses the typed key without keeping it.
    await dialog(page).getByRole("button", { name: "Test connection" }).click();
    await expect(dialog(page).getByTestId("ai-test-result")).toHaveText("Reply: pong");
    expect(standIn.requests.at(-1)).toMatchObject({ path: "/v1/chat/completions", authorization: `Bearer ${API_KEY}` });
    expect(standIn.requests.at(-1)!.body.model).toBe("gpt-e2e");

    await dialog(page).getByRole("checkbox", { name: "Enable the local MCP server" }).check();
    const port = dialog(page).getByRole("textbox", { name: "Port" });
    await port.fill("");
    await port.pressSequentially(`${String(MCP_PORT).slice(0, 2)}x${String(MCP_PORT).slice(2)}`);
    await expect(port).toHaveValue(String(MCP_PORT));
    const token = await dialog(page).getByTestId("ai-mcp-token").inputValue();
    expect(token).toMatch(/^[0-9a-f]{64}$/);
    await expect(dialog(page).getByTestId("ai-mcp-token")).toHaveAttribute("type", "password");
    const json = JSON.parse(await dialog(page).getByTestId("ai-mcp-json").innerText()) as unknown;
    expect(json).toEqual({
      mcpServers: {
        mossgate: { url: `http://127.0.0.1:${MCP_PORT}/mcp`, headers: { Authorization: `Bearer ${token}` } },
      },
    });
    await expect(dialog(page).getByTestId("ai-mcp-cli")).toHaveText(
      `claude mcp add --transport http mossgate http://127.0.0.1:${MCP_PORT}/mcp --header "Authorization: Bearer ${token}"`,
    );

    await dialog(page).getByRole("button", { name: "Save", exact: true }).click();
    const prompt = page.getByTestId("vault-dialog");
    if (vault.status === "missing") {
      await expect(prompt.getByRole("heading", { name: "Create vault" })).toBeVisible();
      await prompt.getByLabel("Vault password").fill(VAULT_PASSWORD);
      await prompt.getByLabel("Confirm password").fill(VAULT_PASSWORD);
      await prompt.getByRole("button", { name: "Create vault", exact: true }).click();
    } else {
      expect(vault.status, "the vault must be missing or open when this spec starts").toBe("unlocked");
    }
    await expect(toast(page, "Copilot settings saved")).toBeVisible();
    await expect(dialog(page).getByText("saved in the vault", { exact: true })).toBeVisible();
    await expect(dialog(page).getByLabel("API key")).toHaveValue("");
    await shot(page, info, "ai-settings-saved");

    // The settings file holds the choices and no key; no file holds the key in the clear.
    const settings = JSON.parse(readFileSync(join(dataDir(), "ai-settings.json"), "utf8")) as Record<string, unknown>;
    expect(settings).toMatchObject({
      provider: "openai",
      openaiBaseUrl: standIn.baseUrl,
      mcpEnabled: true,
      mcpPort: MCP_PORT,
    });
    const leaks = filesUnder(dataDir()).filter((file) => file.bytes.includes(API_KEY));
    expect(leaks.map((file) => file.path)).toEqual([]);
    const view = ((await call(page, "ai_settings")) as { value: { keysSaved: { openai: boolean } } }).value;
    expect(view.keysSaved.openai).toBe(true);

    // The endpoint's status as the back end reports it.
    const status = dialog(page).getByTestId("ai-mcp-status");
    await expect(status)
      .toHaveText(`running on 127.0.0.1:${MCP_PORT}`)
      .catch(async (error: unknown) => {
        // What the back end says of the endpoint, for the failure's reader.
        const reported = (await call(page, "ai_settings")) as { value?: { mcp?: unknown } };
        throw new Error(`${String(error)}\nthe back end reports: ${JSON.stringify(reported.value?.mcp)}`);
      });
    await expect(panel(page).getByText("MCP active")).toBeVisible();
    const reply = await fetch(`http://127.0.0.1:${MCP_PORT}/mcp`, {
      method: "POST",
      headers: {
        "Content-Type": "application/json",
        "Accept": "application/json, text/event-stream",
        "Authorization": `Bearer ${token}`,
      },
      body: JSON.stringify({
        jsonrpc: "2.0",
        id: 1,
        method: "initialize",
        params: { protocolVersion: "2025-06-18", capabilities: {}, clientInfo: { name: "e2e", version: "1" } },
      }),
    });
    expect(reply.status).toBe(200);
    expect(await reply.text()).toContain('"mossgate"');
    await dialog(page).getByRole("button", { name: "Close", exact: true }).last().click();
    await expect(dialog(page)).toHaveCount(0);
    await expect(panel(page).getByTestId("copilot-provider")).toHaveText("openai · gpt-e2e");
  });

  test("streams an answer with tool calls, one approved and one denied, and shows no active content", async ({}, info) => {
    const nav = page.getByTestId("navigator");
    await nav.getByTestId(`db-${DB}`).locator(".nav-db-row").click();
    await nav.getByTestId(`coll-${DB}.orders`).click();
    await expect(panel(page).locator(".copilot-target-name")).toHaveText(new RegExp(` › ${DB}\\.orders$`));
    const docs = page.locator(".tab-pane:not([hidden])").getByTestId("documents-view");
    await expect(docs.locator("[data-testid=docs-range]")).toContainText("3");
    // The screen reaches the back end 250 ms after it last changed.
    await page.waitForTimeout(600);

    await composer(page).fill(QUESTION);
    await composer(page).press("Enter");
    await expect(panel(page).getByTestId("copilot-user")).toHaveText(QUESTION);

    // The copilot reads the screen without asking; the record is the one the interface keeps current.
    const viewCard = card(page, "get_user_view");
    await expect(viewCard).toHaveAttribute("data-status", "done");
    await viewCard.locator(".copilot-tool-row").click();
    await expect(viewCard.locator(".copilot-tool-output")).toContainText(DB);
    await expect(viewCard.locator(".copilot-tool-output")).toContainText("orders");

    const count = card(page, "count");
    await expect(count).toHaveAttribute("data-status", "pending");
    await expect(panel(page).getByTestId("copilot-busy")).toHaveText("Waiting for your approval…");
    await shot(page, info, "copilot-approval");
    await count.getByRole("button", { name: "Approve" }).click();
    await expect(count).toHaveAttribute("data-status", "done");

    const find = card(page, "find");
    await expect(find).toHaveAttribute("data-status", "pending");
    await find.getByRole("button", { name: "Deny" }).click();
    await expect(find).toHaveAttribute("data-status", "denied");

    const reply = panel(page).getByTestId("copilot-reply").last();
    await expect(reply).toContainText("There are 3 orders.");
    await expect(reply).toContainText("[open me](javascript:window.__pwned=3)");
    await expect(panel(page).getByTestId("copilot-busy")).toHaveCount(0);
    await expect(reply).toContainText("<script>window.__pwned = 1</script>");
    await expect(reply).toContainText('<img src=x onerror="window.__pwned = 2">');
    expect(await panel(page).locator("script, img, iframe").count()).toBe(0);
    await expect(reply).toContainText("[the docs](https://www.mongodb.com/docs/)");
    expect(await reply.locator("a").count()).toBe(0);
    await reply.getByText("open me", { exact: false }).click();
    expect(await page.evaluate(() => (window as { __pwned?: number }).__pwned)).toBeUndefined();
    await shot(page, info, "copilot-answer");

    // The count ran on the collection on screen; the model got its result.
    const results = toolResults(standIn.requests.at(-1)!);
    expect(results).toHaveLength(3);
    expect(results[0]).toContain(DB);
    expect(results[1]).toContain("3");
  });

  test("stops a turn while the answer streams", async ({}, info) => {
    await composer(page).fill(ESSAY);
    await composer(page).press("Enter");
    const reply = panel(page).getByTestId("copilot-reply").last();
    await expect(reply).toContainText("word3");
    await panel(page).getByRole("button", { name: "Stop" }).click();
    await expect(panel(page).getByRole("button", { name: "Stop" })).toHaveCount(0, { timeout: 10_000 });
    await expect(panel(page).getByTestId("copilot-busy")).toHaveCount(0);
    await expect(panel(page).getByRole("button", { name: "Send (Enter)" })).toBeVisible();
    expect(await reply.innerText()).not.toContain("word119");
    await expect.poll(() => standIn.abandoned.some((r) => lastUserText(r) === ESSAY)).toBe(true);
    await shot(page, info, "copilot-stopped");
  });

  test("opens an earlier chat from the history", async ({}, info) => {
    await panel(page).getByRole("button", { name: "New chat" }).click();
    await expect(panel(page).getByText("How can I help with your data?")).toBeVisible();
    await panel(page).getByRole("button", { name: "History" }).click();
    const history = panel(page).getByTestId("copilot-history");
    await expect(history).toBeVisible();
    const row = history.locator(".copilot-history-row").filter({ hasText: QUESTION.slice(0, 16) });
    await expect(row).toHaveCount(1);
    await expect(row).toContainText(/\d+ items/);
    await shot(page, info, "copilot-history");
    await row.locator(".copilot-history-open").click();
    await expect(history).toHaveCount(0);
    // The chat holds both turns: the answered question and the stopped essay, as far as it got.
    await expect(panel(page).getByTestId("copilot-user")).toHaveText([QUESTION, ESSAY]);
    await expect(card(page, "count")).toHaveAttribute("data-status", "done");
    await expect(card(page, "find")).toHaveAttribute("data-status", "denied");
    const replies = panel(page).getByTestId("copilot-reply");
    await expect(replies.filter({ hasText: "There are 3 orders." })).toHaveCount(1);
    await expect(replies.last()).toContainText("word3");
    expect(await panel(page).locator("script, img").count()).toBe(0);
    await shot(page, info, "copilot-chat-reopened");
  });
  test("the panel resizes within its limits and Ctrl+I toggles it even from the query editor", async ({}, info) => {
    const handle = panel(page).locator(".copilot-resize");
    const drag = async (dx: number) => {
      const box = (await handle.boundingBox())!;
      await page.mouse.move(box.x + 3, box.y + 200);
      await page.mouse.down();
      await page.mouse.move(box.x + 3 + dx, box.y + 200, { steps: 5 });
      await page.mouse.up();
      return (await panel(page).boundingBox())!.width;
    };
    // At most 900 pixels or 60 % of the width beside the navigator, at least 300.
    const beside = await page.evaluate(
      () => window.innerWidth - (document.querySelector<HTMLElement>(".navigator")?.offsetWidth ?? 0),
    );
    expect(Math.abs((await drag(-2000)) - Math.min(900, beside * 0.6))).toBeLessThanOrEqual(1);
    expect(await drag(3000)).toBe(300);
    expect(await drag(-100)).toBe(400);
    expect(await page.evaluate(() => localStorage.getItem("msgt.copilot.width"))).toBe("400");

    await page.locator(".tab-pane:not([hidden])").getByTestId("filter-editor").locator(".monaco-editor").click();
    await page.keyboard.press("Control+I");
    await expect(panel(page)).toHaveCount(0);
    await expect(page.locator(".suggest-widget.visible")).toHaveCount(0);
    await page.keyboard.press("Control+I");
    // A panel shown again starts with a new chat.
    await expect(panel(page).getByText("How can I help with your data?")).toBeVisible();
    await expect(page.getByTestId("status-bar").getByRole("button", { name: "Copilot" })).toHaveClass(/accent/);
    await shot(page, info, "copilot-reopened");
  });

  test("reads in Portuguese at 960x600, with the settings dialog over it", async ({}, info) => {
    await page.getByRole("button", { name: "Language" }).click();
    await page.getByRole("option", { name: /Português/ }).click();
    await page.setViewportSize({ width: 960, height: 600 });
    await expect(panel(page).getByText("Copiloto", { exact: true })).toBeVisible();
    await shot(page, info, "copilot-pt-960");
    await panel(page)
      .getByRole("button", { name: /Configura/ })
      .click();
    await expect(dialog(page)).toBeVisible();
    await shot(page, info, "ai-settings-pt-960");
    await page.keyboard.press("Escape");
    await expect(dialog(page)).toHaveCount(0);
    await page.getByRole("button", { name: "Idioma" }).click();
    await page.getByRole("option", { name: /English/ }).click();
    await page.setViewportSize({ width: 1440, height: 900 });
  });
});
