// What other parts of the interface use of this feature; they import it from here.
export { Card, INTERVALS, PerfView } from "./PerfView";
export { type Interval } from "./store";
