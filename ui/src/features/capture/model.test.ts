import { describe, expect, it } from "vitest";

import { translator } from "../../i18n";
import { captureMessages } from "./messages";
import {
  avgText,
  commentText,
  confirmParams,
  indexScript,
  kpis,
  listedPatterns,
  type ListFilter,
  missingTargets,
  remainingSecs,
  targetLines,
  timeShare,
} from "./model";
import { pattern, row } from "./testRecords";

const t = translator(captureMessages);

const patterns = [
  pattern("slow1", { coll: "orders", dbCount: 2, databases: [row("shop"), row("shop_eu")] }),
  pattern("fast1", { kind: "fastImprovable", coll: "users", apps: ["Billing"], hosts: ["10.0.0.9"] }),
  pattern("ok1", { kind: "ok", coll: "orders", dbCount: 3 }),
  pattern("ok2", { kind: "ok", coll: "events", totalMs: 0 }),
];

describe("which patterns are listed", () => {
  const ids = (filter: Partial<ListFilter>) =>
    listedPatterns(patterns, { kind: "all", search: "", showOk: false, ...filter }).map((p) => p.id);

  it.each<[string, Partial<ListFilter>, string[]]>([
    ["all but the fine ones", {}, ["slow1", "fast1"]],
    ["all, fine ones shown", { showOk: true }, ["slow1", "fast1", "ok1", "ok2"]],
    ["several databases, fine ones hidden", { kind: "multi" }, ["slow1"]],
    ["several databases, fine ones shown", { kind: "multi", showOk: true }, ["slow1", "ok1"]],
    ["slow", { kind: "slow", showOk: true }, ["slow1"]],
    ["could improve", { kind: "fast", showOk: true }, ["fast1"]],
    ["a search with blanks and capitals", { search: "  Orders " }, ["slow1"]],
    ["a search for a database", { search: "SHOP_EU" }, ["slow1"]],
    ["a search for an app and a host", { search: "billing" }, ["fast1"]],
    ["a search for a host", { search: "10.0.0.9" }, ["fast1"]],
    ["a search for a server", { search: "prod", showOk: true }, ["slow1", "fast1", "ok1", "ok2"]],
    ["a search that finds nothing", { search: "nothing" }, []],
  ])("%s", (_, filter, expected) => {
    expect(ids(filter)).toEqual(expected);
  });

  it("counts every pattern for the cards, leaving fine ones out of those to review", () => {
    expect(kpis(patterns)).toEqual({ patterns: 2, multiDb: 1, slow: 1, fast: 1 });
  });
});

describe("figures", () => {
  it("shares the observed time, 0 when nothing was timed", () => {
    expect(timeShare(patterns[0]!, patterns)).toBeCloseTo(33.33, 2);
    expect(timeShare(patterns[3]!, [patterns[3]!])).toBe(0);
  });

  it.each([
    [10_500, 0, 11],
    [10_000, 0, 10],
    [1_000, 5_000, 0],
  ])("a capture ending at %s seen at %s has %s s left", (until, clock, secs) => {
    expect(remainingSecs(until, clock)).toBe(secs);
  });

  it("writes averages with a decimal under 10 ms only", () => {
    expect(avgText(2.345)).toBe("2.3");
    expect(avgText(12.6)).toBe("13");
    expect(avgText(null)).toBe("—");
  });

  it("fills the capture confirmation from the choices", () => {
    expect(t("capture.confirm", confirmParams("30", "0.25"))).toContain(
      "For 30 s the server will log 25% of all operations (slowms = 0, sampleRate = 0.25).",
    );
    expect(targetLines([row("a"), row("b", { server: "eu" })])).toBe("• prod / a\n• eu / b");
  });
});

describe("the index script", () => {
  it("has one section per connection, each with its own loop or only the skipped line", () => {
    const p = pattern("p", {
      dbCount: 4,
      databases: [
        row("a"),
        row("x", { connId: "c2", server: "eu", existingIndex: "status_1" }),
        row("b", { indexCheckFailed: true }),
        row("c", { existingIndex: "status_1" }),
      ],
    });
    expect(indexScript(p, t)).toBe(
      [
        "// Mossgate: same index for the pattern find orders in 4 databases",
        '// Shape: {"status":"?"}',
        'const keys = {"status":1};',
        'const options = { name: "status_1" };',
        "",
        "// Server: prod (run while connected to this server)",
        "// Already have the index (skipped): c",
        'for (const dbName of ["a","b"]) {',
        '  print(dbName + ": " + db.getSiblingDB(dbName).getCollection("orders").createIndex(keys, options));',
        "}",
        "",
        "// Server: eu (run while connected to this server)",
        "// Already have the index (skipped): x",
      ].join("\n"),
    );
  });

  it("is empty without a suggestion", () => {
    expect(indexScript(pattern("p", { suggestion: null }), t)).toBe("");
  });

  it("keeps line breaks in names and shapes inside the comments, so no text becomes shell code", () => {
    const breaks = ["\n", "\r", "\r\n", "\u2028", "\u2029"];
    for (const br of breaks) {
      const evil = `x${br}db.dropDatabase()${br}//`;
      const p = pattern("p", {
        coll: evil,
        op: evil,
        shape: evil,
        databases: [row(evil, { server: evil }), row(evil, { connId: "c2", server: evil, existingIndex: "i" })],
        suggestion: { keys: '{"a\u2028b":1}', keysText: "{ x: 1 }", name: `n${br}` },
      });
      const script = indexScript(p, t);
      const lines = script.split(/\r\n|\r|\n|\u2028|\u2029/);
      expect(lines.filter((line) => line.includes("dropDatabase")).every((line) => !/^\s*db\./.test(line))).toBe(true);
      for (const line of lines) {
        expect(line, JSON.stringify(br)).toMatch(
          /^(\/\/ |const keys = |const options = |for \(const dbName of |  print\(|}$|$)/,
        );
      }
      // Names keep their exact text in the code lines, as JSON.
      expect(script).toContain(
        `.getCollection(${JSON.stringify(evil)
          .replace(/\u2028/g, "\\u2028")
          .replace(/\u2029/g, "\\u2029")})`,
      );
    }
    expect(commentText("a\r\nb\u2028c\u2029d")).toBe("a  b c d");
  });
});

describe("the databases an index is created in", () => {
  const server = (connId: string, serverId: string) => ({
    connId,
    name: connId,
    slowMs: 100,
    captureUntilMs: null,
    observed: 1,
    serverId,
    serverKnown: true,
  });
  it("names a database of one server reached through two connections once", () => {
    const p = pattern("p", {
      dbCount: 2,
      databases: [row("shop"), row("shop", { connId: "c2" }), row("eu", { connId: "c3" })],
    });
    const servers = [server("c1", "s1"), server("c2", "s1"), server("c3", "s3")];
    expect(missingTargets(p, servers).map((d) => `${d.connId}/${d.db}`)).toEqual(["c1/shop", "c3/eu"]);
    // Without the servers, each connection counts on its own.
    expect(missingTargets(p)).toHaveLength(3);
  });

  it("counts a database as having the index when any connection to its server found it", () => {
    const p = pattern("p", {
      databases: [row("shop"), row("shop", { connId: "c2", existingIndex: "a_1" })],
    });
    expect(missingTargets(p, [server("c1", "s1"), server("c2", "s1")])).toEqual([]);
  });
});
