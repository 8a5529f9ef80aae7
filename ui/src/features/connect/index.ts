// What other parts of the interface use of this feature; they import it from here.
export { ConnectScreen } from "./ConnectScreen";
export { OPEN_DEFAULT_COLOR } from "./form";
