// What this feature shows above every view, for the frame: the notices alone,
// so that the code the page starts with does not take the import and export
// dialogs, which come with the views that open them.
export { FenceWaitNotice } from "./FenceWaitNotice";
export { LateWritesNotice } from "./LateWritesNotice";
