// What other parts of the interface use of this feature; they import it from here.
export { useCaptureRestoredToast } from "./frameHooks";
export { PatternsView } from "./PatternsView";
