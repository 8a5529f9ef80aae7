/**
 * What the analysis dialog derives from an operation and its analysis: the
 * command that is analysed, the figures' texts and tones, the shell command
 * of the suggested index and the copilot's prompt. Pure, so it is testable.
 */
import type { Analysis, Finding, Json, SlowOp } from "../../api";
import type { BadgeTone } from "../../components/EmptyState";
import { formatNumber, NO_VALUE } from "../../lib/format";
import { shellKey, shellText } from "../../lib/values";

/** A getMore is analysed on the command that opened its cursor, when the log has it. */
export function analysedCommand(op: Pick<SlowOp, "op" | "command" | "originatingCommand">): Json {
  const origin = op.originatingCommand;
  if (op.op === "getMore" && origin !== null && origin !== undefined) return origin;
  return op.command;
}

export interface Ratio {
  text: string;
  danger: boolean;
}

/** Documents examined per document returned, with at most one decimal; a dash without returned documents. */
export function examinedRatio(docsExamined: number | null, returned: number | null): Ratio {
  if (returned === null || returned === 0 || !Number.isFinite(returned)) return { text: NO_VALUE, danger: false };
  const ratio = (docsExamined ?? 0) / returned;
  return { text: formatNumber(ratio, 1), danger: ratio > 10 };
}

/** The tone of a plan stage's badge. */
export function planStageTone(stage: string): BadgeTone {
  if (stage === "COLLSCAN") return "danger";
  if (stage === "SORT") return "warn";
  if (stage.includes("IXSCAN")) return "accent";
  return "info";
}

export const VERDICT_TONE: Record<Analysis["verdict"], BadgeTone> = {
  good: "accent",
  warn: "warn",
  bad: "danger",
  na: "default",
  unknown: "default",
};

/** Shell text on one line: every run of white space made one blank. */
export function oneLine(text: string): string {
  return text.replace(/\s+/g, " ").trim();
}

const KEY_ENTRY = /\s*("(?:[^"\\]|\\.)*")\s*:\s*(-?\d+(?:\.\d+)?(?:[eE][+-]?\d+)?|"(?:[^"\\]|\\.)*")\s*([,}])/y;

/**
 * A suggested key document in shell style, "{ status: 1, "customer.city": -1 }",
 * from the compact JSON the back end sends: names that are not plain
 * identifiers stay quoted, so the text reads back in the shell with its keys
 * in their order. Text that is not such a JSON object is returned as it is.
 */
export function keysShellText(keys: string): string {
  const text = keys.trim();
  if (!text.startsWith("{")) return keys;
  if (/^\{\s*\}$/.test(text)) return "{}";
  const entries: string[] = [];
  KEY_ENTRY.lastIndex = 1;
  for (;;) {
    const match = KEY_ENTRY.exec(text);
    if (match === null) return keys;
    entries.push(`${shellKey(JSON.parse(match[1]!) as string)}: ${match[2]!}`);
    if (match[3] === "}") break;
  }
  return KEY_ENTRY.lastIndex === text.length ? `{ ${entries.join(", ")} }` : keys;
}

/** The shell command that creates the suggested index. */
export function createIndexCommand(coll: string, keys: string, name: string): string {
  return `db.getCollection(${JSON.stringify(coll)}).createIndex(${keys}, { name: ${JSON.stringify(name)} })`;
}

export function nsOf(analysis: Pick<Analysis, "db" | "coll">): string {
  return `${analysis.db}.${analysis.coll}`;
}

/** The parameters of the copilot prompt; `findings` are the findings' texts already translated. */
export function copilotParams(op: SlowOp, analysis: Analysis, findings: string[]): Record<string, string> {
  const plan = op.planSummary || analysis.planStages.join(" → ") || NO_VALUE;
  return {
    ns: nsOf(analysis),
    op: analysis.op,
    ms: String(op.durationMs),
    plan,
    docs: formatNumber(op.docsExamined),
    keys: formatNumber(op.keysExamined),
    returned: formatNumber(op.nreturned),
    command: shellText(analysedCommand(op)),
    findings: findings.join(" "),
  };
}

/** The findings' parameters that are counts (the keys may also be an index's keys, as text). */
const COUNT_PARAMS = new Set(["docs", "keys", "ratio", "returned", "skip", "n"]);

/** A finding's parameters for its text: its counts grouped as the interface's language groups them. */
export function findingParams(finding: Pick<Finding, "params">): Record<string, string> {
  const out: Record<string, string> = {};
  for (const [key, value] of Object.entries(finding.params)) {
    out[key] = COUNT_PARAMS.has(key) && /^-?\d+$/.test(value) ? formatNumber(Number(value)) : value;
  }
  return out;
}
