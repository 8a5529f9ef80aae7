// Writes the interface's mirror of the back end's surface into
// src/api/generated/ from src/api/surface.json (`mossgate --print-surface`):
//
//   records.ts   one type per record the command rows name: argument records
//                and reply records, with their members' JSON types, and each
//                named union of records (a channel's messages);
//   commands.ts  the argument and result types of every row that names them,
//                and their argument names as data;
//   events.ts    the names of the declared events, and the payload types of
//                those whose payload declares its shape.
//
// scripts/update-surface runs it after rewriting surface.json; a test fails
// while the files differ from what it would write. Run by hand with
// `node scripts/generate-api-types.js` in ui/.
import { readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

import * as prettier from "prettier";

const uiDir = join(dirname(fileURLToPath(import.meta.url)), "..");
const apiDir = join(uiDir, "src", "api");

const header = (what) =>
  "// Generated from surface.json by scripts/generate-api-types.js; do not edit:\n" +
  "// change the back end and run scripts/update-surface.\n" +
  `// ${what}.\n`;

// The order the linter keeps imported names in: letters before case, then case.
const collator = new Intl.Collator("en", { sensitivity: "base", numeric: true });
const byName = (a, b) => collator.compare(a, b) || (a < b ? -1 : a > b ? 1 : 0);

const identifier = /^[A-Za-z_$][A-Za-z0-9_$]*$/;
const key = (name) => (identifier.test(name) ? name : JSON.stringify(name));

/** The types a type text refers to that live outside the generated records. */
function outsideTypes(texts) {
  const joined = texts.join(" ");
  return {
    json: /\bJson\b/.test(joined),
    channel: /\bChannel\b/.test(joined),
  };
}

function member(m) {
  const note = m.note === undefined ? "" : `/** ${m.note.replaceAll("*/", "* /")} */\n  `;
  return note + memberLine(m);
}

function memberLine(m) {
  switch (m.presence) {
    case "optional":
      return `${key(m.key)}?: ${m.type} | null;`;
    case "omissible":
      return `${key(m.key)}?: ${m.type};`;
    default:
      return `${key(m.key)}: ${m.type};`;
  }
}

function recordsFile(shapes, unions) {
  const names = [...Object.keys(shapes), ...Object.keys(unions)].sort();
  const uses = outsideTypes(Object.values(shapes).flatMap((shape) => shape.members.map((m) => m.type)));
  const imports = [
    uses.channel ? 'import type { Channel } from "../channel";' : "",
    uses.json ? 'import type { Json } from "../types/json";' : "",
  ].filter(Boolean);
  const body = names.map((name) => {
    if (unions[name] !== undefined) {
      const what = unions[name].startsWith('"')
        ? "One of these texts."
        : "One of these records, told apart by its member of fixed text.";
      return `/** ${what} */\nexport type ${name} = ${unions[name]};`;
    }
    const members = shapes[name].members;
    if (members.length === 0) return `export type ${name} = { [key: string]: never };`;
    return `export interface ${name} {\n${members.map((m) => `  ${member(m)}`).join("\n")}\n}`;
  });
  return [header("The records the command rows name"), imports.join("\n"), "", body.join("\n\n")].join("\n");
}

function commandsFile(commands) {
  const typed = commands.filter((c) => c.arguments !== undefined && c.reply !== undefined);
  const used = new Set();
  for (const c of typed) {
    for (const name of `${c.arguments} ${c.reply}`.match(/[A-Za-z_][A-Za-z0-9_]*/g) ?? []) used.add(name);
  }
  for (const builtin of ["string", "number", "boolean", "null", "Record", "Json", "Channel"]) used.delete(builtin);
  const uses = outsideTypes(typed.map((c) => c.reply));
  const imports = [
    uses.json ? 'import type { Json } from "../types/json";' : "",
    used.size > 0 ? `import type { ${[...used].sort(byName).join(", ")} } from "./records";` : "",
  ].filter(Boolean);
  const rows = typed.map((c) => `  ${JSON.stringify(c.name)}: { args: ${c.arguments}; result: ${c.reply} };`);
  const args = typed.map((c) => `  ${JSON.stringify(c.name)}: ${JSON.stringify(c.args)},`);
  return [
    header("The commands whose rows name their argument record and reply type"),
    imports.join("\n"),
    "",
    "/** The arguments and result of each such command. */",
    `export interface GeneratedCommandMap {\n${rows.join("\n")}\n}`,
    "",
    "/** Their argument names as data, in the rows' order. */",
    `export const generatedCommandArgs = {\n${args.join("\n")}\n} as const;`,
  ].join("\n");
}

function eventsFile(events) {
  const typed = events.filter((e) => e.payload !== undefined);
  const used = [...new Set(typed.flatMap((e) => e.payload.match(/[A-Za-z_][A-Za-z0-9_]*/g) ?? []))]
    .filter((name) => !["string", "number", "boolean", "null", "Record", "Json"].includes(name))
    .sort();
  const rows = typed.map((e) => `  ${JSON.stringify(e.name)}: ${e.payload};`);
  return [
    header("The events the back end declares"),
    used.length > 0 ? `import type { ${used.join(", ")} } from "./records";` : "",
    "",
    `export const declaredEvents = ${JSON.stringify(events.map((e) => e.name))} as const;`,
    "",
    "export type DeclaredEvent = (typeof declaredEvents)[number];",
    "",
    "/** The payload of each event whose payload the back end describes. */",
    `export interface GeneratedEventMap {\n${rows.join("\n")}\n}`,
  ].join("\n");
}

/** The generated files, by name, for the given surface listing, formatted as the repository's prettier does. */
export async function generateApiTypes(surface) {
  const options = { ...(await prettier.resolveConfig(join(apiDir, "generated", "records.ts"))), parser: "typescript" };
  const files = {
    "records.ts": recordsFile(surface.shapes ?? {}, surface.unions ?? {}),
    "commands.ts": commandsFile(surface.commands),
    "events.ts": eventsFile(surface.events),
  };
  const out = {};
  for (const [name, text] of Object.entries(files)) out[name] = await prettier.format(text, options);
  return out;
}

/** The surface listing as checked in. */
export function readSurface() {
  return JSON.parse(readFileSync(join(apiDir, "surface.json"), "utf8"));
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const files = await generateApiTypes(readSurface());
  for (const [name, text] of Object.entries(files)) writeFileSync(join(apiDir, "generated", name), text);
  console.log(`ui/src/api/generated: ${Object.keys(files).join(", ")}`);
}
