// What other parts of the interface use of this feature; they import it from here.
export { ExportDialog } from "./ExportDialog";
export { ImportDialog } from "./ImportDialog";
