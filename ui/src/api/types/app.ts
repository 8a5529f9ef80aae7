/** Records of the application core, generated from the back end's rows. */

export type { UpdateStatus } from "../generated/records";
