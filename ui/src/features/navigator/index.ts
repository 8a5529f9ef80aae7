// What other parts of the interface use of this feature; they import it from here.
export { dropCollection } from "./actions";
export { CreateDialog } from "./CreateDialog";
export { CollectionIcon } from "./DatabaseNode";
export { Navigator } from "./Navigator";
export { RenameDialog } from "./RenameDialog";
