// The main road to a first query, end to end: a client calls the running
// back end through its loopback host exactly as the interface does
// (POST /ipc/<command> with the page's token), against the test server.
//
//   MOSSGATE_E2E_URL   the address the host printed (…/#token=…)
//   MOSSGATE_TEST_URI  the test server's connection string
//
// Run by scripts/run-e2e-data.
import { test } from "node:test";
import assert from "node:assert/strict";

const pageUrl = new URL(process.env.MOSSGATE_E2E_URL ?? "");
const token = new URLSearchParams(pageUrl.hash.slice(1)).get("token");
const serverUri = process.env.MOSSGATE_TEST_URI;

// One command call; resolves {ok, value} with the result or the rejection.
async function invoke(name, args = {}) {
  const response = await fetch(new URL(`/ipc/${encodeURIComponent(name)}`, pageUrl.origin), {
    method: "POST",
    headers: { "Content-Type": "application/json", "X-Mossgate-Token": token },
    body: JSON.stringify(args),
  });
  const text = await response.text();
  const value = text.length ? JSON.parse(text) : null;
  return { ok: response.status === 200, status: response.status, value };
}

async function ok(name, args) {
  const reply = await invoke(name, args);
  assert.ok(reply.ok, `${name} failed (${reply.status}): ${JSON.stringify(reply.value)}`);
  return reply.value;
}

async function failure(name, args) {
  const reply = await invoke(name, args);
  assert.equal(reply.ok, false, `${name} succeeded: ${JSON.stringify(reply.value)}`);
  return reply.value;
}

const names = (result) => result.docs.map((d) => d.name);

test("connect, write, query, list and disconnect", async () => {
  assert.ok(token, "the host address carries no token");
  assert.ok(serverUri, "MOSSGATE_TEST_URI is not set");
  const db = `mg_e2e_${process.pid}`;
  const coll = "people";

  const connected = await ok("connect", { uri: serverUri, name: "e2e" });
  assert.match(connected.connId, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  assert.equal(connected.name, "e2e");
  assert.equal(connected.server.topology, "Standalone");
  const at = { connId: connected.connId, db, coll };

  try {
    // Documents typed in shell syntax: unquoted keys, comments, constructors.
    const ids = await ok("insert_documents", {
      ...at,
      documents: `[
        {name: 'ann', age: 31, tags: ['a', 'b']},   // a plain document
        {_id: 7, name: 'bob', age: NumberLong(25)},
        {name: "cy", age: 40, since: ISODate('2024-05-01T00:00:00Z')},
        {name: 'dee', age: 35.5},
      ]`,
    });
    assert.equal(ids.length, 4);
    assert.deepEqual(ids[1], { $numberInt: "7" });
    assert.match(ids[0].$oid, /^[0-9a-f]{24}$/);

    // Filter, projection, sort, skip and limit, all typed.
    const page = await ok("find_documents", {
      ...at,
      query: {
        filter: "{age: {$gte: 30}}",
        projection: "{_id: 0, name: 1, age: 1}",
        sort: "{age: -1}",
        skip: 1,
        limit: 2,
      },
    });
    assert.deepEqual(page.docs, [
      { name: "dee", age: { $numberDouble: "35.5" } },
      { name: "ann", age: { $numberInt: "31" } },
    ]);
    assert.equal(typeof page.elapsedMs, "number");

    const typed = await ok("find_documents", { ...at, query: { filter: "{name: 'cy'}" } });
    assert.deepEqual(typed.docs[0].since, { $date: { $numberLong: "1714521600000" } });

    assert.deepEqual(await ok("count_documents", { ...at, filter: "{age: {$lt: 35}}" }), {
      count: 2,
      estimated: false,
    });
    assert.deepEqual(await ok("count_documents", { ...at, filter: null, maxTimeMs: null }), {
      count: 4,
      estimated: true,
    });

    // Replace one by the id the find gave back, keeping its id.
    assert.equal(await ok("replace_document", { ...at, id: ids[0], document: "{name: 'ann', age: 32}" }), null);
    const replaced = await ok("find_documents", { ...at, query: { filter: "{name: 'ann'}" } });
    assert.deepEqual(replaced.docs, [{ _id: ids[0], name: "ann", age: { $numberInt: "32" } }]);
    const immutable = await failure("replace_document", { ...at, id: ids[0], document: "{_id: 1}" });
    assert.equal(immutable.code, "docs.idImmutable");

    // Delete one.
    assert.equal(await ok("delete_document", { ...at, id: { $numberInt: "7" } }), 1);
    assert.equal(await ok("delete_document", { ...at, id: 7 }), 0);
    const rest = await ok("find_documents", { ...at, query: { sort: "{name: 1}" } });
    assert.deepEqual(names(rest), ["ann", "cy", "dee"]);

    // The navigation tree.
    const databases = await ok("list_databases", { connId: connected.connId });
    assert.ok(
      databases.some((d) => d.name === db),
      JSON.stringify(databases),
    );
    const collections = await ok("list_collections", { connId: connected.connId, db });
    assert.deepEqual(
      collections.map((c) => [c.name, c.kind]),
      [[coll, "collection"]],
    );

    // A typing error comes back with its position.
    const parse = await failure("find_documents", { ...at, query: { filter: "{age: }" } });
    assert.match(parse.code, /^parse\./);
    assert.equal(parse.params.line, "1");
    // Bad arguments are refused before the command runs.
    const refused = await failure("find_documents", { ...at, query: "x" });
    assert.match(refused, /^invalid args `query` for command `find_documents`/);

    await ok("run_command", { connId: connected.connId, db, command: "{dropDatabase: 1}" });
  } finally {
    assert.equal(await ok("disconnect", { connId: connected.connId }), null);
  }
  const closed = await failure("list_databases", { connId: connected.connId });
  assert.equal(closed.code, "conn.notConnected");
  assert.deepEqual(await ok("list_active_connections", {}), []);
});
