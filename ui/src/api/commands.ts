/**
 * The commands the interface calls, with their argument and result types.
 * Every call goes through `invoke`, so a misspelt name or a wrong argument
 * fails the type check; new commands are added here as their views arrive.
 */

type NoArgs = Record<string, never>;

export type EventTarget = { kind: "Any" } | { kind: "AnyLabel"; label: string };

export interface UpdateStatus {
  current: string;
  latest: string;
  available: boolean;
}

export interface CommandMap {
  "plugin:app|version": { args: NoArgs; result: string };
  "plugin:event|listen": { args: { event: string; target: EventTarget; handler: number }; result: number };
  "plugin:event|unlisten": { args: { event: string; eventId: number }; result: null };
  update_check: { args: NoArgs; result: UpdateStatus };
  /** Stage documents as relaxed Extended JSON; blank text gives no stages. */
  parse_pipeline_stages: { args: { pipeline: string }; result: Record<string, unknown>[] };
}

export type CommandName = keyof CommandMap;
export type CommandArgs<K extends CommandName> = CommandMap[K]["args"];
export type CommandResult<K extends CommandName> = CommandMap[K]["result"];

/** Arguments may be left out only for commands that take none. */
export type ArgsParam<K extends CommandName> = NoArgs extends CommandArgs<K>
  ? [args?: CommandArgs<K>]
  : [args: CommandArgs<K>];
