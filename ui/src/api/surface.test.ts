import { readdirSync, readFileSync } from "node:fs";
import { join, relative } from "node:path";
import { fileURLToPath } from "node:url";

import { describe, expect, it } from "vitest";

import type {
  Analysis,
  ChatEvent,
  CollectionInfo,
  Conversation,
  Finding,
  FindQuery,
  ImportOptions,
  MongoshPath,
  SettingsView,
  ShellEvent,
  ToolItem,
  VaultStatus,
} from ".";
import { commandArgs } from "./commands";
import type { FindQuery as DeclaredFindQuery, ReadOptions } from "./generated/records";
import { declaredCommand, isDeclaredEvent, surface, surfaceProblem } from "./surface";
import declared from "./surface.json";

const srcDir = fileURLToPath(new URL("..", import.meta.url));

function sourceFiles(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return sourceFiles(path);
    return /\.tsx?$/.test(entry.name) && !/\.test\.tsx?$/.test(entry.name) ? [path] : [];
  });
}

/** Every string literal passed as the first argument of one of `callees`, with where it stands. */
function literalCalls(callees: string[]): { name: string; where: string }[] {
  const pattern = new RegExp(`\\b(?:${callees.join("|")})(?:<[^>(]*>)?\\(\\s*["'\`]([^"'\`]+)["'\`]`, "g");
  return sourceFiles(srcDir).flatMap((file) => {
    const text = readFileSync(file, "utf8");
    return [...text.matchAll(pattern)].map((match) => ({
      name: match[1]!,
      where: `${relative(srcDir, file)}:${text.slice(0, match.index).split("\n").length}`,
    }));
  });
}

describe("the declared surface", () => {
  it("lists commands once each, sorted by name, with a mode and distinct argument names", () => {
    const names = surface.commands.map((c) => c.name);
    expect(names).toEqual([...new Set(names)].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0)));
    for (const command of surface.commands) {
      expect(["sync", "task"], command.name).toContain(command.mode);
      expect(new Set(command.args).size, command.name).toBe(command.args.length);
    }
    const events = surface.events.map((e) => e.name);
    expect(new Set(events).size).toBe(events.length);
  });

  // Back-end commands whose views are not built yet; each leaves this list
  // when its view gets a typed row.
  const awaitingViews: string[] = [];

  it("has a typed row for every declared command but those awaiting their views, and no row for an undeclared one", () => {
    const typed = Object.keys(commandArgs).sort();
    const declared = surface.commands.map((c) => c.name).sort();
    expect({
      untyped: declared.filter((n) => !typed.includes(n)),
      undeclared: typed.filter((n) => !declared.includes(n)),
    }).toEqual({
      untyped: awaitingViews,
      undeclared: [],
    });
  });

  // commandArgs starts from the list generated from surface.json; this holds
  // the rows the page writes over it (none today) to the declared names.
  it("types exactly the arguments each command declares", () => {
    const mismatches = Object.entries(commandArgs).flatMap(([name, args]) => {
      const declared = declaredCommand(name)?.args ?? [];
      const typed: readonly string[] = args;
      const extra = typed.filter((a) => !declared.includes(a));
      const missing = declared.filter((a) => !typed.includes(a));
      return extra.length + missing.length > 0 ? [{ name, extra, missing }] : [];
    });
    expect(mismatches).toEqual([]);
  });

  it("declares every command and event named in the interface's sources", () => {
    const commands = literalCalls(["invoke", "call"]).filter((c) => declaredCommand(c.name) === undefined);
    const events = literalCalls(["listen", "useBackendEvent"]).filter((e) => !isDeclaredEvent(e.name));
    expect({ commands, events }).toEqual({ commands: [], events: [] });
  });

  it("finds the calls it checks (the source scan is not blind)", () => {
    const named = literalCalls(["invoke"]).map((c) => c.name);
    expect(named).toEqual(expect.arrayContaining(["list_saved_connections", "vault_status", "plugin:dialog|open"]));
  });
});

// One sample of each reply record the back end prints beside its surface
// (`mossgate --print-surface`); the back end's test holds each to its shape.
const samples = declared.records;

describe("the back end's reply records", () => {
  it("each have a declared shape, from which the interface's type is generated", () => {
    const shaped = new Set(Object.keys(declared.shapes));
    expect(Object.keys(samples).filter((name) => !shaped.has(name))).toEqual([]);
  });

  it("hold the texts the interface's unions allow", () => {
    const texts: { [K in "vault" | "kind" | "source"]: readonly string[] } = {
      vault: ["missing", "locked", "unlocked"] satisfies VaultStatus["status"][],
      kind: ["collection", "view", "timeseries"] satisfies CollectionInfo["kind"][],
      source: ["custom", "bundled", "path", "system"] satisfies MongoshPath["source"][],
    };
    expect(texts.vault).toContain(samples.VaultStatus.status);
    expect(texts.vault).toContain(samples.RestoreResult.vault.status);
    expect(texts.kind).toContain(samples.CollectionInfo.kind);
    expect(texts.source).toContain(samples.MongoshPath.source);
  });

  it("hold the texts the unions of the shell, the analysis and the AI records allow", () => {
    const shell: ShellEvent["kind"][] = ["output", "closed"];
    expect([samples.ShellOutput.kind, samples.ShellClosed.kind]).toEqual(shell);
    const verdicts: Analysis["verdict"][] = ["good", "warn", "bad", "na", "unknown"];
    const severities: Finding["severity"][] = ["good", "info", "warn", "bad"];
    expect(verdicts).toContain(samples.Analysis.verdict);
    for (const finding of [samples.Finding, ...samples.Analysis.findings]) {
      expect(severities).toContain(finding.severity);
    }
    const providers: SettingsView["provider"][] = ["anthropic", "openai", "ollama"];
    const approvals: SettingsView["approval"][] = ["ask", "dangerous", "auto"];
    expect(providers).toContain(samples.SettingsView.provider);
    expect(approvals).toContain(samples.SettingsView.approval);
    const events: ChatEvent["type"][] = ["chat", "text", "tool", "approval", "done", "error"];
    const chatEvents = [
      samples.ChatEventChat,
      samples.ChatEventText,
      samples.ChatEventTool,
      samples.ChatEventApproval,
      samples.ChatEventDone,
      samples.ChatEventError,
    ];
    expect(chatEvents.map((event) => event.type)).toEqual(events);
    const kinds: Conversation["items"][number]["kind"][] = ["user", "assistant", "tool"];
    expect(samples.Conversation.items.map((item) => item.kind)).toEqual(kinds);
    const statuses: ToolItem["status"][] = ["pending", "running", "done", "denied", "error"];
    const sources: ToolItem["source"][] = ["copilot", "mcp"];
    for (const item of [samples.AgentActivity.item, samples.AgentApproval.item]) {
      expect(statuses).toContain(item.status);
      expect(sources).toContain(item.source);
    }
  });
});

describe("the page's narrower forms of argument records", () => {
  it("are each taken by the back end's record for them", () => {
    // `tsc` rejects a `true` that does not satisfy `false`: a form the back
    // end's record would refuse does not compile.
    const narrowed = {
      FindQuery: true satisfies FindQuery extends DeclaredFindQuery ? true : false,
      ImportOptions: true satisfies ImportOptions extends ReadOptions ? true : false,
    };
    expect(Object.values(narrowed)).not.toContain(false);
  });
});

describe("surfaceProblem", () => {
  it.each([
    ["a declared command with its arguments", "connect", { uri: "u", name: "n" }, null],
    ["a declared command without arguments", "vault_status", undefined, null],
    ["a command left with empty arguments", "list_saved_connections", {}, null],
    ["an undeclared command", "drop_everything", {}, 'the back end declares no command "drop_everything"'],
    [
      "an argument the command does not take",
      "connect",
      { uri: "u", colour: "red" },
      '"connect" takes no argument "colour"',
    ],
    [
      "a whole tab passed as a target",
      "list_indexes",
      { connId: "c", db: "d", coll: "e", id: "tab", kind: "collection" },
      '"list_indexes" takes no argument "id", "kind"',
    ],
    ["arguments that are not an object", "connect", ["u"], '"connect" takes an object of arguments'],
  ])("%s", (_, name, args, problem) => {
    expect(surfaceProblem(name, args)).toBe(problem);
  });
});
