/** Records of open and saved connections, generated from the back end's rows. */
export type { ConnectResult, SaveConnectionInput, SavedConnection, SavedUri, ServerInfo } from "../generated/records";
