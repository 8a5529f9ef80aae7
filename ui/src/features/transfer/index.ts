// What other parts of the interface use of this feature; they import it from here.
export { ExportDialog } from "./ExportDialog";
export { FenceWaitNotice } from "./FenceWaitNotice";
export { ImportDialog } from "./ImportDialog";
export { LateWritesNotice } from "./LateWritesNotice";
