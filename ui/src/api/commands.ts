/**
 * Every command of the back end, with its argument and result types: the one
 * typed map of names. Every call goes through `invoke`, so a misspelt name or
 * a wrong argument fails the type check. `commandArgs` is the generated list
 * of argument names as data, and the compiler holds it to this map (a
 * narrowed command below keeps exactly its argument names).
 *
 * Each command is written on the back end as a row naming its argument record
 * and reply type; scripts/update-surface then writes surface.json and the
 * generated types (generated/commands.ts), and nothing here changes unless
 * the page passes a command narrower arguments than the back end takes. What
 * keeps them true: the back end's surface test fails while surface.json
 * differs from the listing the program prints, and generated.test.ts while
 * the generated files differ from what the generator writes from it.
 */
import { generatedCommandArgs, type GeneratedCommandMap } from "./generated/commands";
import type { NoArgs, SetViewArgs } from "./generated/records";
import type { FileDialogOptions } from "./types/platform";

/** The three arguments that name a collection. */
export interface Target {
  connId: string;
  db: string;
  coll: string;
}

/**
 * The commands as generated from the back end's rows (a channel's argument
 * type names its messages' type), with the arguments of a few narrowed to
 * what the page always passes.
 */
export interface CommandMap extends Omit<GeneratedCommandMap, "ai_set_view"> {
  // The file dialogs take missing or null options as none; the page always
  // passes them, and its tests read them.
  "plugin:dialog|open": {
    args: { options: Readonly<FileDialogOptions> };
    result: GeneratedCommandMap["plugin:dialog|open"]["result"];
  };
  "plugin:dialog|save": {
    args: { options: Readonly<FileDialogOptions> };
    result: GeneratedCommandMap["plugin:dialog|save"]["result"];
  };
  /** The page's screen record, any JSON object. */
  "ai_set_view": { args: Omit<SetViewArgs, "view"> & { view: Record<string, unknown> }; result: null };
}

export type CommandName = keyof CommandMap;
export type CommandArgs<K extends CommandName> = CommandMap[K]["args"];
export type CommandResult<K extends CommandName> = CommandMap[K]["result"];

/** Arguments may be left out only for commands that take none. */
export type ArgsParam<K extends CommandName> =
  NoArgs extends CommandArgs<K> ? [args?: CommandArgs<K>] : [args: CommandArgs<K>];

/** The argument names of a command's type (none for a command without arguments). */
type ArgName<K extends CommandName> = string extends keyof CommandArgs<K> ? never : keyof CommandArgs<K> & string;

/**
 * The argument names of every command, as data. The compiler holds this table
 * to the map above: every command has a row, and a row lists exactly the
 * names of its argument type.
 */
export const commandArgs = {
  ...generatedCommandArgs,
} as const satisfies { readonly [K in CommandName]: readonly ArgName<K>[] };

type Unlisted = { [K in CommandName]: Exclude<ArgName<K>, (typeof commandArgs)[K][number]> }[CommandName];
/**
 * Fails to compile when an argument type has a name that its row leaves out.
 * Exported only so that the compiler keeps it; nothing reads it.
 * @public
 */
export const everyArgumentListed: [Unlisted] extends [never] ? true : Unlisted = true;
