// What other parts of the interface use of this feature; they import it from here.
export { CollectionTab } from "./CollectionTab";
export { DatabaseView } from "./DatabaseView";
