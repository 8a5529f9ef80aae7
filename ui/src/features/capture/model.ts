/**
 * What the query pattern view derives from the patterns report: the listed
 * patterns, the figure cards, time shares, the capture countdown, the
 * databases an index is missing from, and the index script for the shell.
 * Pure, so it is testable.
 */
import type { PatternDatabase, PatternServer, QueryPattern } from "../../api";
import type { MessageParams } from "../../i18n";
import { formatNumber } from "../../lib/format";

export type KindFilter = "all" | "multi" | "slow" | "fast";

export interface ListFilter {
  kind: KindFilter;
  search: string;
  showOk: boolean;
}

function searchText(p: QueryPattern): string {
  return [p.op, p.coll, p.shape, ...p.apps, ...p.hosts, ...p.databases.flatMap((d) => [d.db, d.server])]
    .join(" ")
    .toLowerCase();
}

/** The patterns the filter lets through, in the received order. */
export function listedPatterns(patterns: readonly QueryPattern[], filter: ListFilter): QueryPattern[] {
  const needle = filter.search.trim().toLowerCase();
  return patterns.filter((p) => {
    if (!filter.showOk && p.kind === "ok") return false;
    if (filter.kind === "multi" && p.dbCount < 2) return false;
    if (filter.kind === "slow" && p.kind !== "slow") return false;
    if (filter.kind === "fast" && p.kind !== "fastImprovable") return false;
    return needle === "" || searchText(p).includes(needle);
  });
}

export interface Kpis {
  patterns: number;
  multiDb: number;
  slow: number;
  fast: number;
}

/** Counted over every pattern, whatever is listed. */
export function kpis(patterns: readonly QueryPattern[]): Kpis {
  const review = patterns.filter((p) => p.kind !== "ok");
  return {
    patterns: review.length,
    multiDb: review.filter((p) => p.dbCount > 1).length,
    slow: patterns.filter((p) => p.kind === "slow").length,
    fast: patterns.filter((p) => p.kind === "fastImprovable").length,
  };
}

/** The pattern's share of the observed time, in percent (0 when nothing was timed). */
export function timeShare(pattern: QueryPattern, patterns: readonly QueryPattern[]): number {
  const sum = patterns.reduce((acc, p) => acc + (p.totalMs ?? 0), 0);
  return sum === 0 ? 0 : ((pattern.totalMs ?? 0) * 100) / sum;
}

/** Seconds left of a capture ending at `untilMs`, never below 0. */
export function remainingSecs(untilMs: number, clock: number): number {
  return Math.max(0, Math.ceil((untilMs - clock) / 1000));
}

/** The capture entry of a connection, when it is a source. */
export function serverOf(servers: readonly PatternServer[], connId: string): PatternServer | undefined {
  return servers.find((s) => s.connId === connId);
}

/** An average duration: one decimal under 10 ms, none from there on. */
export function avgText(ms: number | null): string {
  return formatNumber(ms, ms !== null && ms < 10 ? 1 : 0);
}

/**
 * A count for a text whose forms are chosen by "{n}" and that shows "{n}":
 * read as a number it is the raw count, which picks the form, and shown it is
 * the grouped number (1.000 in Portuguese still takes the plural).
 */
export function groupedCount(n: number): { valueOf(): number; toString(): string } {
  const text = formatNumber(n);
  return { valueOf: () => n, toString: () => text };
}

/**
 * The rows an index is created in: one per database of a server without an existing index (a failed check counts
 * as missing). Connections that reach one server (the same `serverId`) share its databases: a database is named
 * once, and one that has the index through any of them has it.
 */
export function missingTargets(pattern: QueryPattern, servers: readonly PatternServer[] = []): PatternDatabase[] {
  const serverOfConn = new Map(servers.map((s) => [s.connId, s.serverId]));
  const key = (d: PatternDatabase) => `${serverOfConn.get(d.connId) ?? d.connId}\u0000${d.db}`;
  const existing = new Set(pattern.databases.filter((d) => d.existingIndex !== null).map(key));
  const named = new Set<string>();
  return pattern.databases.filter((d) => {
    const k = key(d);
    if (existing.has(k) || named.has(k)) return false;
    named.add(k);
    return true;
  });
}

/** The database list of the creation confirmation, one "• server / db" line per target. */
export function targetLines(targets: readonly PatternDatabase[]): string {
  return targets.map((d) => `• ${d.server} / ${d.db}`).join("\n");
}

/** A capture's parameters as the back end takes them, and the confirmation's. */
export function captureParams(duration: string, rate: string): { seconds: number; sampleRate: number } {
  return { seconds: Number(duration), sampleRate: Number(rate) };
}

export function confirmParams(duration: string, rate: string): MessageParams {
  return { secs: duration, rate: Math.round(Number(rate) * 100), sample: rate };
}

/**
 * Text put after "// " in the script: line breaks would end the comment and
 * turn the rest of a collection name, shape, server name or database name
 * into shell code, so every line terminator the shell knows becomes a blank.
 */
export function commentText(text: string): string {
  return text.replace(/[\r\n\u2028\u2029]/g, " ");
}

/**
 * JSON text as shell code, with the two separators that older shells read as
 * line breaks inside a string escaped (they can only stand inside strings).
 */
function jsCode(json: string): string {
  return json.replace(/\u2028/g, "\\u2028").replace(/\u2029/g, "\\u2029");
}

const jsString = (value: unknown) => jsCode(JSON.stringify(value));

type ScriptKey = "script.header" | "script.shape" | "script.server" | "script.skipped";

/**
 * The shell script that creates the pattern's suggested index in every
 * database of every connection where it is missing, one section per
 * connection; empty without a suggestion. `t` gives the comment texts.
 */
export function indexScript(pattern: QueryPattern, t: (key: ScriptKey, params: MessageParams) => string): string {
  const suggestion = pattern.suggestion;
  if (!suggestion) return "";
  const comment = (key: ScriptKey, params: MessageParams) => `// ${commentText(t(key, params))}`;
  const lines = [
    comment("script.header", { op: pattern.op, coll: pattern.coll, n: pattern.dbCount }),
    comment("script.shape", { shape: pattern.shape }),
    `const keys = ${jsCode(suggestion.keys)};`,
    `const options = { name: ${jsString(suggestion.name)} };`,
  ];
  const byConnection = new Map<string, PatternDatabase[]>();
  for (const row of pattern.databases) {
    const rows = byConnection.get(row.connId) ?? [];
    rows.push(row);
    byConnection.set(row.connId, rows);
  }
  for (const rows of byConnection.values()) {
    lines.push("", comment("script.server", { name: rows[0]!.server }));
    const have = rows.filter((r) => r.existingIndex !== null).map((r) => r.db);
    const lack = rows.filter((r) => r.existingIndex === null).map((r) => r.db);
    if (have.length > 0) lines.push(comment("script.skipped", { dbs: have.join(", ") }));
    if (lack.length > 0) {
      lines.push(
        `for (const dbName of ${jsString(lack)}) {`,
        `  print(dbName + ": " + db.getSiblingDB(dbName).getCollection(${jsString(pattern.coll)}).createIndex(keys, options));`,
        "}",
      );
    }
  }
  return lines.join("\n");
}
