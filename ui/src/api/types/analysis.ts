/**
 * Records of query analysis and query patterns: one slow operation's
 * analysis, captures and the patterns report, generated from the back end's
 * rows.
 */

export type {
  Analysis,
  CaptureInfo,
  Finding,
  IndexTarget,
  IndexTargetResult,
  LeftCapture,
  PatternDatabase,
  PatternServer,
  PatternsReport,
  QueryPattern,
} from "../generated/records";
