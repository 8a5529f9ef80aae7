// The official MCP TypeScript SDK client (Streamable HTTP) against the MCP
// endpoint of a running `mossgate --serve`, as scripts/run-mcp-client starts
// it: MCP enabled with a known token, approval mode "dangerous" (reads run at
// once, writes wait for the user), and the test server behind it.
//
// The user's side (connecting, the view, answering approvals) goes through
// the loopback host's own calls with its token, as the interface would.
//
// Environment: MOSSGATE_MCP_URL, MOSSGATE_MCP_TOKEN, MOSSGATE_HOST_URL (the
// address the host printed, with its token), MOSSGATE_TEST_URI.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { request } from "node:http";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";

const mcpUrl = required("MOSSGATE_MCP_URL");
const mcpToken = required("MOSSGATE_MCP_TOKEN");
const hostUrl = new URL(required("MOSSGATE_HOST_URL"));
const hostToken = new URLSearchParams(hostUrl.hash.replace(/^#/, "")).get("token") ?? "";
const serverUri = required("MOSSGATE_TEST_URI");
const database = `mg_mcp_client_${process.pid}`;
const collection = "orders";
const denialText = "The user denied this action. Do not retry it unless they ask.";
// The host's page of this test: its event stream and its calls name it.
const pageId = `mcp-client-${process.pid}`;

function required(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set: run this through scripts/run-mcp-client`);
  return value;
}

/** One call of the loopback host, as the page `page` makes it. */
function hostCall(command, args, page = pageId) {
  const body = JSON.stringify(args);
  return new Promise((resolve, reject) => {
    const req = request(
      {
        host: "127.0.0.1",
        port: Number(hostUrl.port),
        method: "POST",
        path: `/ipc/${encodeURIComponent(command)}`,
        headers: { "Content-Type": "application/json", "X-Mossgate-Token": hostToken, "X-Mossgate-Page": page },
      },
      (res) => {
        let text = "";
        res.setEncoding("utf8");
        res.on("data", (chunk) => (text += chunk));
        res.on("end", () => {
          if (res.statusCode !== 200) reject(new Error(`${command}: ${res.statusCode} ${text}`));
          else resolve(JSON.parse(text));
        });
      },
    );
    req.on("error", reject);
    req.end(body);
  });
}

/** The host's event stream: every event payload by name, and waiters. */
class HostEvents {
  constructor(page = pageId) {
    this.page = page;
    this.seen = [];
    this.waiters = [];
  }
  open() {
    return new Promise((resolve, reject) => {
      this.req = request(
        { host: "127.0.0.1", port: Number(hostUrl.port), path: `/events?token=${hostToken}&page=${this.page}` },
        (res) => {
          let buffer = "";
          res.setEncoding("utf8");
          res.on("data", (chunk) => {
            buffer += chunk;
            let end;
            while ((end = buffer.indexOf("\n\n")) >= 0) {
              const block = buffer.slice(0, end);
              buffer = buffer.slice(end + 2);
              if (block.endsWith(": ready")) resolve();
              // A message is "id: <n>" and "data: <envelope>"; the page's hello has no callback.
              const data = block.split("\n").find((line) => line.startsWith("data: "));
              const message = data === undefined ? undefined : JSON.parse(data.slice(6));
              if (message?.callback !== undefined) this.take(message.payload);
            }
          });
        },
      );
      this.req.on("error", reject);
      this.req.end();
    });
  }
  take(message) {
    this.seen.push(message);
    this.waiters = this.waiters.filter((w) => !w(message));
  }
  /** The next event named `event` whose payload passes `match`. */
  next(event, match = () => true) {
    const found = this.seen.find((m) => m.event === event && match(m.payload));
    if (found) return Promise.resolve(found.payload);
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`no ${event} event within 20 s`)), 20_000);
      this.waiters.push((m) => {
        if (m.event !== event || !match(m.payload)) return false;
        clearTimeout(timer);
        resolve(m.payload);
        return true;
      });
    });
  }
  payloads(event) {
    return this.seen.filter((m) => m.event === event).map((m) => m.payload);
  }
  close() {
    this.req?.destroy();
  }
}

const events = new HostEvents();
let client;
let connId;

before(async () => {
  await events.open();
  for (const event of ["agent-approval", "agent-activity"]) {
    await hostCall("plugin:event|listen", { event, target: { kind: "Any" }, handler: 1 });
  }
  const connected = await hostCall("connect", { uri: serverUri, name: "test server" });
  connId = connected.connId;
  await hostCall("ai_set_view", {
    view: { connId, connectionName: "test server", screen: "documents", db: database, coll: collection },
  });

  client = new Client({ name: "mossgate-ci", version: "1.0.0" });
  const transport = new StreamableHTTPClientTransport(new URL(mcpUrl), {
    requestInit: { headers: { Authorization: `Bearer ${mcpToken}` } },
  });
  await client.connect(transport);
});

after(async () => {
  await client?.close();
  if (connId) {
    await hostCall("drop_database", { connId, db: database }).catch(() => {});
    await hostCall("disconnect", { connId }).catch(() => {});
  }
  events.close();
});

function textOf(result) {
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, "text");
  return result.content[0].text;
}

test("initialises and names the server", () => {
  assert.deepEqual(client.getServerVersion(), { name: "mossgate", version: "0.2.2" });
  assert.deepEqual(client.getServerCapabilities(), { tools: { listChanged: false } });
  const instructions = client.getInstructions();
  assert.ok(instructions.startsWith("Tools for the MongoDB open in Mossgate."), instructions);
  assert.ok(instructions.includes(`"test server" (connection_id ${connId})`), instructions);
});

test("lists the twenty tools with their schemas", async () => {
  const { tools } = await client.listTools();
  assert.deepEqual(
    tools.map((t) => t.name),
    [
      "get_user_view",
      "list_connections",
      "list_databases",
      "list_collections",
      "collection_stats",
      "list_indexes",
      "sample_schema",
      "find",
      "count",
      "aggregate",
      "explain",
      "server_status",
      "current_ops",
      "slow_operations",
      "analyze_query",
      "run_read_command",
      "insert_documents",
      "update_documents",
      "create_index",
      "create_collection",
    ],
  );
  for (const tool of tools) {
    assert.equal(tool.inputSchema.type, "object", tool.name);
    assert.equal(typeof tool.description, "string", tool.name);
  }
  const find = tools.find((t) => t.name === "find");
  assert.ok("filter" in find.inputSchema.properties);
});

test("list_connections and get_user_view answer from the application", async () => {
  const listed = JSON.parse(textOf(await client.callTool({ name: "list_connections", arguments: {} })));
  assert.deepEqual(listed, [{ connection_id: connId, name: "test server", focused: true }]);
  const view = JSON.parse(textOf(await client.callTool({ name: "get_user_view", arguments: {} })));
  assert.equal(view.connId, connId);
  assert.equal(view.coll, collection);
});

test("an approved write runs, a read sees it, a denied write changes nothing", async () => {
  // The write waits until the user answers through the interface's call.
  const insert = client.callTool({
    name: "insert_documents",
    arguments: {
      documents: [
        { sku: "a", qty: 1 },
        { sku: "b", qty: 2 },
      ],
    },
  });
  const asked = await events.next("agent-approval", (p) => p.item.tool === "insert_documents");
  assert.equal(asked.item.status, "pending");
  assert.equal(asked.item.source, "mcp");
  await hostCall("ai_approve", { requestId: asked.requestId, approved: true });
  const inserted = await insert;
  assert.equal(inserted.isError, false, textOf(inserted));
  assert.equal(textOf(inserted), `2 document(s) inserted into ${database}.${collection}.`);
  const finalItem = await events.next("agent-activity", (p) => p.item.id === asked.item.id && p.item.status === "done");
  assert.equal(finalItem.item.source, "mcp");
  const statuses = events
    .payloads("agent-activity")
    .filter((p) => p.item.id === asked.item.id)
    .map((p) => p.item.status);
  assert.deepEqual(statuses, ["pending", "running", "done"]);

  // A read runs at once in this mode, on the collection in view.
  const found = await client.callTool({ name: "find", arguments: { sort: "{sku: 1}" } });
  assert.equal(found.isError, false, textOf(found));
  assert.deepEqual(
    JSON.parse(textOf(found)).map((d) => d.sku),
    ["a", "b"],
  );

  // The user refuses the next write: the agent is told, nothing is written.
  const refused = client.callTool({ name: "insert_documents", arguments: { documents: [{ sku: "c" }] } });
  const askedAgain = await events.next(
    "agent-approval",
    (p) => p.item.tool === "insert_documents" && p.requestId !== asked.requestId,
  );
  await hostCall("ai_approve", { requestId: askedAgain.requestId, approved: false });
  const denied = await refused;
  assert.equal(denied.isError, true);
  assert.equal(textOf(denied), denialText);
  const counted = await client.callTool({ name: "count", arguments: {} });
  assert.equal(counted.isError, false, textOf(counted));
  assert.equal(JSON.parse(textOf(counted)).count, 2);
});

test("a call the guards refuse fails as a result, not a protocol error", async () => {
  const result = await client.callTool({ name: "aggregate", arguments: { pipeline: [{ $out: "copy" }] } });
  assert.equal(result.isError, true);
});

test("a wrong token is refused", async () => {
  const stranger = new Client({ name: "stranger", version: "1.0.0" });
  const transport = new StreamableHTTPClientTransport(new URL(mcpUrl), {
    requestInit: { headers: { Authorization: `Bearer ${"0".repeat(64)}` } },
  });
  await assert.rejects(stranger.connect(transport));
});

test("get_user_view gives the page the user used last, not the page whose live data changed", async () => {
  const other = `${pageId}-b`;
  const otherEvents = new HostEvents(other);
  await otherEvents.open();
  const performance = { connId, connectionName: "test server", screen: "Performance" };
  const documents = { connId, connectionName: "test server", screen: "documents", db: database, coll: collection };
  const screen = async () => JSON.parse(textOf(await client.callTool({ name: "get_user_view", arguments: {} })));
  try {
    // The second page opens on the performance screen: opening it is using it.
    await hostCall("ai_set_view", { view: performance }, other);
    assert.equal((await screen()).screen, "Performance");
    // The user goes back to the first page and acts there.
    await hostCall("ai_set_view", { view: documents, used: true });
    assert.equal((await screen()).coll, collection);
    // The second page's monitor ticks: its screen is new, but no one used it.
    await hostCall("ai_set_view", { view: { ...performance, content: { tick: 2 } }, used: false }, other);
    assert.equal((await screen()).coll, collection);
    // A key pressed on the second page makes it the one in use.
    await hostCall("ai_set_view", { view: { ...performance, content: { tick: 3 } }, used: true }, other);
    assert.deepEqual((await screen()).content, { tick: 3 });
  } finally {
    await hostCall("ai_set_view", { view: documents, used: true });
    otherEvents.close();
  }
});

test("with 64 calls waiting for approval, only calls that would wait are refused", async () => {
  const waiting = [];
  for (let i = 0; i < 64; i++) {
    waiting.push(client.callTool({ name: "insert_documents", arguments: { documents: [{ waiting: i }] } }));
  }
  const asked = () => events.payloads("agent-approval").filter((p) => p.item.tool === "insert_documents");
  const already = asked().length;
  for (let i = 0; i < 400 && asked().length < already + 64; i++) await new Promise((r) => setTimeout(r, 50));
  const requests = asked().slice(already);
  try {
    assert.equal(requests.length, 64);
    // One more write would wait: refused at once.
    await assert.rejects(
      client.callTool({ name: "insert_documents", arguments: { documents: [{ waiting: 64 }] } }),
      /503|Too many calls/,
    );
    // Calls that never wait still answer; a read runs at once in this mode.
    for (const name of ["list_connections", "get_user_view", "list_collections", "count"]) {
      const result = await client.callTool({ name, arguments: {} });
      assert.equal(result.isError, false, `${name}: ${textOf(result)}`);
    }
  } finally {
    for (const r of requests) await hostCall("ai_approve", { requestId: r.requestId, approved: false });
  }
  for (const result of await Promise.all(waiting)) assert.equal(textOf(result), denialText);
});

test("an agent that quits while its write waits: the card is withdrawn and approving it writes nothing", async () => {
  const quitter = new Client({ name: "quitter", version: "1.0.0" });
  await quitter.connect(
    new StreamableHTTPClientTransport(new URL(mcpUrl), {
      requestInit: { headers: { Authorization: `Bearer ${mcpToken}` } },
    }),
  );
  const pending = quitter
    .callTool({ name: "insert_documents", arguments: { documents: [{ sku: "left-behind" }] } })
    .catch(() => undefined);
  const asked = await events.next(
    "agent-approval",
    (p) => p.item.tool === "insert_documents" && p.call?.arguments?.some((row) => row.value.includes("left-behind")),
  );
  await quitter.close();
  await pending;
  const withdrawn = await events.next(
    "agent-activity",
    (p) => p.item.id === asked.item.id && p.item.status === "denied",
  );
  assert.equal(withdrawn.item.source, "mcp");
  await hostCall("ai_approve", { requestId: asked.requestId, approved: true });
  const found = await client.callTool({ name: "count", arguments: { filter: "{sku: 'left-behind'}" } });
  assert.equal(found.isError, false, textOf(found));
  assert.equal(JSON.parse(textOf(found)).count, 0);
  const statuses = events
    .payloads("agent-activity")
    .filter((p) => p.item.id === asked.item.id)
    .map((p) => p.item.status);
  assert.ok(!statuses.includes("running"), statuses.join(", "));
});
