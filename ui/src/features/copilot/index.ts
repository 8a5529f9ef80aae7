// What other parts of the interface use of this feature; they import it from here.
import { lazyPart } from "../../lib/lazyPart";

export { CopilotButton } from "./CopilotButton";
export { useCopilotShortcut, useMcpFailureToast } from "./frameHooks";
export { useCopilotStore } from "./store";

// The panel is loaded when it is first opened, or while the page is idle.
const loadPanel = () => import("./CopilotPanel");
export const CopilotPanel = lazyPart(loadPanel, "CopilotPanel");
export const preloadCopilotPanel = loadPanel;
