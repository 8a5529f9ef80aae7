/** Records of the integrated shell: the mongosh that runs, and a session's stream. */
import type { MongoshPath } from "../generated/records";

export type { MongoshPath, ShellEvent } from "../generated/records";

/** Where a mongosh came from: chosen by the user, downloaded by the program, on PATH, or installed. */
export type MongoshSource = MongoshPath["source"];
