// What other parts of the interface use of this feature; they import it from here.
export { AnalysisDialog } from "./AnalysisDialog";
export { type AnalysisApi, analysisApi } from "./api";
export { FigureCard } from "./FigureCard";
