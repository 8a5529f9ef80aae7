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
// The host's page of this test: its socket's address names it.
const pageId = `mcp-client-${process.pid}`;

function required(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set: run this through scripts/run-mcp-client`);
  return value;
}

/** Every page of this test that is open, by its id. */
const pages = new Map();

/** One call of the loopback host, as the page `page` makes it (on its socket). */
function hostCall(command, args, page = pageId) {
  const open = pages.get(page);
  if (open === undefined) return Promise.reject(new Error(`page ${page} is not open`));
  return open.call(command, args);
}

/**
 * A page of the loopback host: its socket carries its calls and their
 * replies, and every event the host sends it. Keeps every event payload by
 * name, with waiters.
 */
class HostPage {
  constructor(page = pageId) {
    this.page = page;
    this.seen = [];
    this.waiters = [];
    this.pending = new Map();
    this.nextCall = 0;
  }
  open() {
    return new Promise((resolve, reject) => {
      const url = `ws://127.0.0.1:${hostUrl.port}/socket?token=${encodeURIComponent(hostToken)}&page=${encodeURIComponent(this.page)}`;
      this.ws = new WebSocket(url);
      this.ws.onerror = () => reject(new Error(`the host refused the socket of page ${this.page}`));
      this.ws.onclose = () => {
        for (const call of this.pending.values()) call.reject(new Error("the host closed the page's socket"));
        this.pending.clear();
      };
      this.ws.onmessage = (event) => {
        // Messages that waited together come as one array.
        const parsed = JSON.parse(String(event.data));
        for (const message of Array.isArray(parsed) ? parsed : [parsed]) this.receive(message, resolve);
      };
    });
  }
  /** One message of the back end; `ready` settles open() at the hello. */
  receive(message, ready) {
    // The page's hello comes first: the page is ready for its calls.
    if (typeof message.page === "object" && message.page !== null) {
      pages.set(this.page, this);
      ready();
      return;
    }
    if (typeof message.reply === "number") {
      const call = this.pending.get(message.reply);
      if (call === undefined) return;
      this.pending.delete(message.reply);
      if (message.ok === true) call.resolve(message.value ?? null);
      else call.reject(new Error(`call ${message.reply}: ${JSON.stringify(message.error)}`));
      return;
    }
    if (message.callback !== undefined) this.take(message.payload);
  }
  call(command, args) {
    const id = ++this.nextCall;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      this.ws.send(`${id} ${command}\n${JSON.stringify(args)}`);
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
    pages.delete(this.page);
    this.ws?.close();
  }
}

const events = new HostPage();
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
  // Shown at its start (its card names it) and by its final state.
  assert.deepEqual(statuses, ["pending", "done"]);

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
  const otherEvents = new HostPage(other);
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
