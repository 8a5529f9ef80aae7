// What other parts of the interface use of this feature; they import it from here.
import { lazyPart } from "../../lib/lazyPart";

export { useCaptureRestoredToast } from "./frameHooks";
export { LeftCapturesNotice } from "./LeftCaptures";

// The patterns view (and the analysis it opens) is loaded with the first
// view that shows it, or while the page is idle.
const loadPatterns = () => import("./PatternsView");
export const PatternsView = lazyPart(loadPatterns, "PatternsView");
export const preloadPatternsView = loadPatterns;
