// What other parts of the interface use of this feature; they import it from here.
export { useCaptureRestoredToast } from "./frameHooks";
export { LeftCapturesNotice } from "./LeftCaptures";
export { PatternsView } from "./PatternsView";
