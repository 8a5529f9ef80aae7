/**
 * The command and event surface that the back end declares (surface.json,
 * printed by `mossgate --print-surface` and compared with this copy by a
 * back-end test). The interface may call only these commands with only these
 * argument names, and listen only to these events: the surface test checks
 * the typed maps and the sources, and the fake bridge checks every call a
 * component test makes. Its "records" (one sample of each reply record) are
 * held to their shapes by the back end's test; its "shapes" (the members of
 * every record the rows name) are what scripts/generate-api-types.js writes
 * generated/ from.
 */
import declared from "./surface.json";

export interface DeclaredCommand {
  name: string;
  mode: "sync" | "task";
  args: readonly string[];
}

export interface Surface {
  commands: readonly DeclaredCommand[];
  events: readonly { name: string }[];
}

export const surface: Surface = declared as Surface;

const byName = new Map(surface.commands.map((command) => [command.name, command]));
const events = new Set(surface.events.map((event) => event.name));

export function declaredCommand(name: string): DeclaredCommand | undefined {
  return byName.get(name);
}

export function isDeclaredEvent(name: string): boolean {
  return events.has(name);
}

/**
 * What is wrong with a call of `name` with `args` measured against the
 * surface, or null when nothing is. Argument values are not looked at; an
 * argument left out is fine (optional arguments are left out), an argument
 * the command does not take is not.
 */
export function surfaceProblem(name: string, args: unknown): string | null {
  const command = byName.get(name);
  if (command === undefined) return `the back end declares no command "${name}"`;
  if (args === undefined || args === null) return null;
  if (typeof args !== "object" || Array.isArray(args)) return `"${name}" takes an object of arguments`;
  const unknown = Object.keys(args).filter((key) => !command.args.includes(key));
  if (unknown.length > 0) return `"${name}" takes no argument ${unknown.map((k) => `"${k}"`).join(", ")}`;
  return null;
}
