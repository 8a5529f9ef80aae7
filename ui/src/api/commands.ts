/**
 * Every command of the back end, with its argument and result types: the one
 * typed map of names. Every call goes through `invoke`, so a misspelt name or
 * a wrong argument fails the type check. `commandArgs` repeats the argument
 * names as data; the surface test holds both against surface.json, the list
 * the back end declares.
 *
 * Each command is written on the back end as a row naming its argument record
 * and reply type; scripts/update-surface then writes surface.json and the
 * generated types (generated/commands.ts), and nothing here changes unless
 * the page passes a command narrower arguments than the back end takes.
 */
import type { Channel } from "./channel";
import { generatedCommandArgs, type GeneratedCommandMap } from "./generated/commands";
import type { NoArgs, SendArgs, SetViewArgs, ShellOpenArgs } from "./generated/records";
import type { ChatEvent } from "./types/ai";
import type { FileDialogOptions } from "./types/platform";
import type { ShellEvent } from "./types/shell";

/** The three arguments that name a collection. */
export interface Target {
  connId: string;
  db: string;
  coll: string;
}

/** The commands whose channel carries messages of a type the back end does not describe. */
type ChannelCommands = "ai_send" | "shell_open";

/**
 * The commands as generated from the back end's rows, with the arguments of
 * a few narrowed to what the page always passes, and the message types of
 * the channels, which the back end's rows do not say.
 */
export interface CommandMap extends Omit<GeneratedCommandMap, ChannelCommands | "ai_set_view"> {
  // The file dialogs take missing or null options as none; the page always
  // passes them, and its tests read them.
  "plugin:dialog|open": { args: { options: Readonly<FileDialogOptions> }; result: string | string[] | null };
  "plugin:dialog|save": { args: { options: Readonly<FileDialogOptions> }; result: string | null };
  /** Answers the chat's id; the turn streams on `onEvent`. */
  "ai_send": { args: Omit<SendArgs, "onEvent"> & { onEvent: Channel<ChatEvent> }; result: string };
  /** Answers the session id; output and the end arrive on `onEvent`. */
  "shell_open": { args: Omit<ShellOpenArgs, "onEvent"> & { onEvent: Channel<ShellEvent> }; result: string };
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
