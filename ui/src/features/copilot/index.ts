// What other parts of the interface use of this feature; they import it from here.
export { CopilotButton } from "./CopilotButton";
export { CopilotPanel } from "./CopilotPanel";
export { useCopilotShortcut, useMcpFailureToast } from "./frameHooks";
export { useCopilotStore } from "./store";
