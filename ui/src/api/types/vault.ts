/** Records of the credential vault, generated from the back end's rows. */
import type { VaultStatus } from "../generated/records";

export type { RestoreResult, VaultStatus } from "../generated/records";

/** The vault's state: "missing", "locked" or "unlocked". */
export type VaultState = VaultStatus["status"];
