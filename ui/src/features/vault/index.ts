// What other parts of the interface use of this feature; they import it from here.
export { useVaultStore, type VaultMode } from "./store";
export { VaultButton } from "./VaultButton";
export { VaultPrompt } from "./VaultPrompt";
export { withVaultPrompt } from "./withVaultPrompt";
