/** Records of the platform commands: file dialogs and event registration. */

export type { FileDialogOptions } from "../generated/records";

/** Whose events a page listens to; the back end takes it as any JSON value. */
export type EventTarget = { kind: "Any" } | { kind: "AnyLabel"; label: string };
