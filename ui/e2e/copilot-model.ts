import { createServer } from "node:http";
import type { AddressInfo } from "node:net";

import { expect, type Page } from "@playwright/test";

import { call } from "./page-bridge";

// A local model server in Ollama's streaming format for the copilot specs:
// every chat is answered by `answer`, which writes the reply's pieces, each
// as soon as the socket takes it, and may wait between them for the test.

export interface Model {
  url: string;
  close(): Promise<void>;
}

export async function startModel(answer: (write: (piece: string) => Promise<void>) => Promise<void>): Promise<Model> {
  const line = (content: string, done: boolean) =>
    `${JSON.stringify({ model: "m", message: { role: "assistant", content }, done, ...(done ? { done_reason: "stop" } : {}) })}\n`;
  const server = createServer((req, res) => {
    req.resume();
    req.on("end", () => {
      if (req.method !== "POST" || req.url !== "/api/chat") {
        res.writeHead(404).end();
        return;
      }
      res.writeHead(200, { "Content-Type": "application/x-ndjson" });
      const write = async (piece: string) => {
        if (!res.write(line(piece, false))) await new Promise((drained) => res.once("drain", drained));
      };
      answer(write).then(
        () => res.end(line("", true)),
        () => res.destroy(),
      );
    });
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    url: `http://127.0.0.1:${(server.address() as AddressInfo).port}`,
    close: () =>
      new Promise<void>((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}

/** Makes the copilot use the local model server at `url`. */
async function setModel(page: Page, url: string) {
  const view = (
    (await call(page, "ai_settings")) as { value: { models: unknown; openaiBaseUrl: string; mcp: { port: number } } }
  ).value;
  const saved = await call(page, "ai_save_settings", {
    settings: {
      provider: "ollama",
      models: view.models,
      openaiBaseUrl: view.openaiBaseUrl,
      ollamaBaseUrl: url,
      approval: "ask",
      mcpEnabled: false,
      mcpPort: view.mcp.port,
    },
  });
  expect(saved).toHaveProperty("value");
}

/** Makes the copilot use the model server at `url` and opens its panel: the panel and its question field. */
export async function openCopilot(page: Page, url: string) {
  await setModel(page, url);
  await page.keyboard.press("Control+I");
  const panel = page.getByTestId("copilot-panel");
  const field = panel.getByRole("textbox", { name: "Ask about this collection, query or performance…" });
  return { panel, field };
}
