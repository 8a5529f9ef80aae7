// What other parts of the interface use of this feature; they import it from here.
export { IndexView } from "./IndexView";
export { emptyForm, failureInForm, optionsText } from "./request";
