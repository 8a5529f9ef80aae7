// What other parts of the interface use of this feature; they import it from here.
export { documentsApi } from "./api";
export { DocumentsView } from "./DocumentsView";
export { DocumentListView } from "./DocumentViews";
