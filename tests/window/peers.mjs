// The walk's outside peers: the monitoring stand-in (recorded monitoring
// replies in front of the test server, tests/standin) and a local model
// server that speaks the chat-completions streaming format.
import { spawn } from "node:child_process";
import { createServer } from "node:http";
import { dirname, resolve } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "../..");

/** Starts the stand-in of `kind` ("replica", "standalone", "mongos"); resolves to {uri, close}. */
export function startStandin(kind, testUri) {
  const binary = process.env.MOSSGATE_STANDIN;
  if (!binary) throw new Error("MOSSGATE_STANDIN is not set: run the walk through scripts/run-e2e-window");
  const child = spawn(binary, [testUri, resolve(root, "tests/fixtures/monitor"), kind]);
  return new Promise((done, fail) => {
    child.once("error", fail);
    child.once("exit", (code) => fail(new Error(`the stand-in exited with ${code}`)));
    createInterface({ input: child.stdout }).once("line", (uri) =>
      done({
        uri: uri.trim(),
        close: async () => {
          child.stdin.end();
          child.kill();
        },
      }),
    );
  });
}

const chunk = (delta, finish = null) =>
  `data: ${JSON.stringify({
    id: "chatcmpl-walk",
    object: "chat.completion.chunk",
    created: 1,
    model: "stand-in",
    choices: [{ index: 0, delta, finish_reason: finish }],
  })}\n\n`;

/**
 * A model server on a free loopback port. `script(body)` gives each answer:
 * {text}, {pieces} (a list, or an async iterable) or {tool: {name,
 * arguments}}. Resolves to {baseUrl, requests, close}.
 */
export async function startProvider(script) {
  const requests = [];
  const server = createServer(async (req, res) => {
    if (req.method !== "POST" || !req.url?.endsWith("/chat/completions")) return res.writeHead(404).end();
    let text = "";
    for await (const part of req) {
      text += part;
      if (text.length > 4_000_000) return res.destroy();
    }
    const body = JSON.parse(text);
    requests.push(body);
    const reply = script(body);
    res.writeHead(200, { "Content-Type": "text/event-stream", "Cache-Control": "no-cache" });
    res.write(chunk({ role: "assistant", content: "" }));
    if (reply.tool) {
      const call = {
        index: 0,
        id: `call_${requests.length}`,
        type: "function",
        function: { name: reply.tool.name, arguments: JSON.stringify(reply.tool.arguments) },
      };
      res.write(chunk({ tool_calls: [call] }));
      res.end(chunk({}, "tool_calls") + "data: [DONE]\n\n");
    } else {
      // A long answer comes in many pieces, written as fast as the socket takes
      // them; pieces that an async generator gives come when it gives them.
      for await (const piece of reply.pieces ?? [reply.text]) {
        if (!res.write(chunk({ content: piece }))) await new Promise((drained) => res.once("drain", drained));
      }
      res.end(chunk({}, "stop") + "data: [DONE]\n\n");
    }
  });
  await new Promise((done) => server.listen(0, "127.0.0.1", done));
  return {
    baseUrl: `http://127.0.0.1:${server.address().port}/v1`,
    requests,
    close: () =>
      new Promise((done) => {
        server.closeAllConnections();
        server.close(() => done());
      }),
  };
}
