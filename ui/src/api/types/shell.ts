/** Records of the integrated shell: the mongosh that runs, and a session's stream. */
import type { MongoshPath } from "../generated/records";

export type { MongoshPath } from "../generated/records";

/** Where a mongosh came from: chosen by the user, downloaded by the program, on PATH, or installed. */
export type MongoshSource = MongoshPath["source"];

/** One message of a terminal session's channel: output as it comes, then one "closed". */
export type ShellEvent = { kind: "output"; data: string } | { kind: "closed"; code: number | null };
