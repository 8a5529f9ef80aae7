import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";

// A local stand-in for an OpenAI-compatible model server: it answers
// POST {base}/chat/completions in the chat-completions streaming format
// (server-sent events, one JSON chunk per event, then "[DONE]") from a
// script the test gives, and records every request it was sent.

export interface ChatMessage {
  role: string;
  content?: string | null;
  tool_calls?: { id: string; function: { name: string; arguments: string } }[];
  tool_call_id?: string;
}

export interface RecordedRequest {
  path: string;
  authorization: string | undefined;
  body: { model?: string; stream?: boolean; messages: ChatMessage[]; tools?: unknown[] };
}

/** One answer: text pieces (sent with a pause between them), or one tool call. */
export type Answer =
  { text: string[]; gapMs?: number } | { tool: { name: string; arguments: Record<string, unknown> } };

/** Chooses the answer to a request. */
export type Script = (request: RecordedRequest) => Answer;

export interface StandIn {
  /** The base address to give the settings, ending in "/v1". */
  baseUrl: string;
  requests: RecordedRequest[];
  /** Requests whose client went away before the answer was complete. */
  abandoned: RecordedRequest[];
  close(): Promise<void>;
}

function chunk(delta: Record<string, unknown>, finish: string | null = null): string {
  const event = {
    id: "chatcmpl-e2e",
    object: "chat.completion.chunk",
    created: 1,
    model: "stand-in",
    choices: [{ index: 0, delta, finish_reason: finish }],
  };
  return `data: ${JSON.stringify(event)}\n\n`;
}

const USAGE = `data: ${JSON.stringify({ id: "chatcmpl-e2e", object: "chat.completion.chunk", choices: [], usage: { prompt_tokens: 5, completion_tokens: 9 } })}\n\n`;

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

async function readBody(req: IncomingMessage): Promise<string> {
  let text = "";
  req.setEncoding("utf8");
  for await (const part of req) {
    text += part as string;
    if (text.length > 4_000_000) throw new Error("request body too large");
  }
  return text;
}

async function answer(res: ServerResponse, reply: Answer, gone: () => boolean): Promise<boolean> {
  res.writeHead(200, { "Content-Type": "text/event-stream", "Cache-Control": "no-cache" });
  res.write(chunk({ role: "assistant", content: "" }));
  if ("tool" in reply) {
    const call = {
      index: 0,
      id: `call_${Math.random().toString(36).slice(2, 10)}`,
      type: "function",
      function: { name: reply.tool.name, arguments: JSON.stringify(reply.tool.arguments) },
    };
    res.write(chunk({ tool_calls: [call] }));
    res.end(chunk({}, "tool_calls") + USAGE + "data: [DONE]\n\n");
    return true;
  }
  for (const [i, piece] of reply.text.entries()) {
    if (i > 0 && reply.gapMs) await sleep(reply.gapMs);
    if (gone()) return false;
    res.write(chunk({ content: piece }));
  }
  res.end(chunk({}, "stop") + USAGE + "data: [DONE]\n\n");
  return true;
}

/** Starts the stand-in on a free loopback port. */
export async function startStandIn(script: Script): Promise<StandIn> {
  const requests: RecordedRequest[] = [];
  const abandoned: RecordedRequest[] = [];
  const server: Server = createServer((req, res) => {
    void (async () => {
      if (req.method !== "POST" || !req.url?.endsWith("/chat/completions")) {
        res.writeHead(404).end();
        return;
      }
      const recorded: RecordedRequest = {
        path: req.url,
        authorization: req.headers.authorization,
        body: JSON.parse(await readBody(req)) as RecordedRequest["body"],
      };
      requests.push(recorded);
      let closed = false;
      res.on("close", () => (closed = !res.writableFinished));
      let reply: Answer;
      try {
        reply = script(recorded);
      } catch (error) {
        res.writeHead(500, { "Content-Type": "application/json" }).end(JSON.stringify({ error: String(error) }));
        return;
      }
      if (!(await answer(res, reply, () => closed))) abandoned.push(recorded);
    })().catch(() => res.destroy());
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address() as AddressInfo;
  return {
    baseUrl: `http://127.0.0.1:${port}/v1`,
    requests,
    abandoned,
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}

/** The text of the last user message of a request. */
export function lastUserText(request: RecordedRequest): string {
  const users = request.body.messages.filter((m) => m.role === "user");
  return users.at(-1)?.content ?? "";
}

/** The tool results sent since the last user message, in order. */
export function toolResults(request: RecordedRequest): string[] {
  const messages = request.body.messages;
  let last = -1;
  messages.forEach((m, i) => {
    if (m.role === "user") last = i;
  });
  return messages.slice(last + 1).flatMap((m) => (m.role === "tool" ? [m.content ?? ""] : []));
}
