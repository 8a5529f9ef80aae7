// What other parts of the interface use of this feature; they import it from here.
export { AggregationView } from "./AggregationView";
export { stagePrefix, stageText } from "./pipeline";
