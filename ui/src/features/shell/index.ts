// What other parts of the interface use of this feature; they import it from here.
export { type ShellApi } from "./api";
export { DownloadPanel } from "./DownloadPanel";
export { ShellView } from "./ShellView";
