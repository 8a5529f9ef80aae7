// What other parts of the interface use of this feature; they import it from here.
export { tabViewLoaders } from "./kinds";
export { TabBar } from "./TabBar";
export { TabContent } from "./TabContent";
