// What other parts of the interface use of this feature; they import it from here.
export { BulkUpdateDialog } from "./BulkUpdateDialog";
export { DocumentEditor } from "./DocumentEditor";
export { DocumentListView } from "./DocumentListView";
export { DocumentsView } from "./DocumentsView";
