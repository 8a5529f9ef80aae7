/**
 * The pure parts of the aggregation view: stage cards, their templates in the
 * current language, the pipeline text built from them, the cards read back
 * from a parsed pipeline, and the pipelines saved per collection.
 */
import { translator } from "../../i18n";
import { newId } from "../../lib/ids";
import { readStored, writeStored } from "../../lib/storage";
import { shellText } from "../../lib/values";
import { aggMessages } from "./messages";

export interface PipelineStage {
  id: string;
  operator: string;
  body: string;
  enabled: boolean;
  collapsed: boolean;
}

export interface SavedPipeline {
  name: string;
  stages: PipelineStage[];
  savedAt: number;
}

export const OPERATORS = [
  "$match",
  "$project",
  "$group",
  "$sort",
  "$limit",
  "$skip",
  "$unwind",
  "$lookup",
  "$addFields",
  "$set",
  "$unset",
  "$count",
  "$facet",
  "$bucket",
  "$bucketAuto",
  "$sortByCount",
  "$replaceRoot",
  "$replaceWith",
  "$sample",
  "$out",
  "$merge",
  "$unionWith",
  "$graphLookup",
  "$geoNear",
  "$setWindowFields",
  "$densify",
  "$fill",
  "$redact",
  "$documents",
  "$collStats",
  "$indexStats",
] as const;

export const SAMPLE_SIZES = [5, 10, 20, 50] as const;
const WRITING_OPERATORS: ReadonlySet<string> = new Set(["$out", "$merge"]);

const t = translator(aggMessages);

/** The template body of an operator, with the placeholder words of the current language; "{}" when it has none. */
export function stageTemplate(operator: string): string {
  const w = (key: Parameters<typeof t>[0]) => t(key);
  const field = w("agg.tpl.field");
  const date = w("agg.tpl.date");
  switch (operator) {
    case "$match":
      return `{\n  ${field}: "${w("agg.tpl.value")}"\n}`;
    case "$project":
      return `{\n  ${field}: 1,\n  _id: 0\n}`;
    case "$group":
      return `{\n  _id: "$${field}",\n  ${w("agg.tpl.total")}: { $sum: 1 }\n}`;
    case "$sort":
      return `{\n  ${field}: -1\n}`;
    case "$limit":
      return "10";
    case "$skip":
      return "0";
    case "$unwind":
      return `{\n  path: "$${field}",\n  preserveNullAndEmptyArrays: false\n}`;
    case "$lookup":
      return `{\n  from: "${w("agg.tpl.otherCollection")}",\n  localField: "${w("agg.tpl.localField")}",\n  foreignField: "${w("agg.tpl.foreignField")}",\n  as: "${w("agg.tpl.result")}"\n}`;
    case "$addFields":
    case "$set":
      return `{\n  ${w("agg.tpl.newField")}: "$${field}"\n}`;
    case "$unset":
      return `"${field}"`;
    case "$count":
      return `"${w("agg.tpl.total")}"`;
    case "$facet":
      return `{\n  ${w("agg.tpl.facet")}: [ { $match: {} } ]\n}`;
    case "$bucket":
      return `{\n  groupBy: "$${field}",\n  boundaries: [0, 10, 100],\n  default: "${w("agg.tpl.other")}"\n}`;
    case "$bucketAuto":
      return `{\n  groupBy: "$${field}",\n  buckets: 5\n}`;
    case "$sortByCount":
      return `"$${field}"`;
    case "$replaceRoot":
      return `{\n  newRoot: "$${field}"\n}`;
    case "$replaceWith":
      return `"$${field}"`;
    case "$sample":
      return "{\n  size: 10\n}";
    case "$out":
      return `"${w("agg.tpl.newCollection")}"`;
    case "$merge":
      return '{\n  into: "collection",\n  whenMatched: "merge",\n  whenNotMatched: "insert"\n}';
    case "$unionWith":
      return `{\n  coll: "${w("agg.tpl.otherCollection")}",\n  pipeline: []\n}`;
    case "$graphLookup":
      return `{\n  from: "collection",\n  startWith: "$${field}",\n  connectFromField: "${field}",\n  connectToField: "_id",\n  as: "${w("agg.tpl.hierarchy")}"\n}`;
    case "$geoNear":
      return `{\n  near: { type: "Point", coordinates: [0, 0] },\n  distanceField: "${w("agg.tpl.distance")}",\n  spherical: true\n}`;
    case "$setWindowFields":
      return `{\n  partitionBy: "$${field}",\n  sortBy: { ${date}: 1 },\n  output: {\n    ${w("agg.tpl.cumulative")}: { $sum: "$${w("agg.tpl.value")}", window: { documents: ["unbounded", "current"] } }\n  }\n}`;
    case "$densify":
      return `{\n  field: "${date}",\n  range: { step: 1, unit: "day", bounds: "full" }\n}`;
    case "$fill":
      return `{\n  output: { ${field}: { method: "linear" } },\n  sortBy: { ${date}: 1 }\n}`;
    case "$redact":
      return '{\n  $cond: { if: {}, then: "$$DESCEND", else: "$$PRUNE" }\n}';
    case "$documents":
      return "[\n  { a: 1 }\n]";
    case "$collStats":
      return "{\n  storageStats: {}\n}";
    default:
      return "{}";
  }
}

export function newStage(operator = "$match", body?: string): PipelineStage {
  return { id: newId(), operator, body: body ?? stageTemplate(operator), enabled: true, collapsed: false };
}

/** A new operator replaces a body still equal to the old operator's template; an edited body stays. */
export function withOperator(stage: PipelineStage, operator: string): PipelineStage {
  const untouched = stage.body === stageTemplate(stage.operator);
  return { ...stage, operator, body: untouched ? stageTemplate(operator) : stage.body };
}

/** What comes before a stage's body in its text. */
export function stagePrefix(stage: Pick<PipelineStage, "operator">): string {
  return `{ ${stage.operator}: `;
}

export function stageText(stage: Pick<PipelineStage, "operator" | "body">): string {
  return `${stagePrefix(stage)}${stage.body} }`;
}

/** The pipeline text of the given cards, in order; "[]" without any. */
export function pipelineText(stages: readonly PipelineStage[]): string {
  if (stages.length === 0) return "[]";
  const lines = stages.map((stage) => `  ${stageText(stage).replace(/\n/g, "\n  ")}`);
  return `[\n${lines.join(",\n")}\n]`;
}

export function writes(stages: readonly Pick<PipelineStage, "operator" | "enabled">[]): boolean {
  return stages.some((stage) => stage.enabled && WRITING_OPERATORS.has(stage.operator));
}

export class StageShapeError extends Error {}

/**
 * Cards made from the stages the back end parsed: each must be a document with
 * exactly one member. No stage gives one new $match card.
 */
export function stagesFromParsed(parsed: readonly unknown[]): PipelineStage[] {
  const cards = parsed.map((stage) => {
    const keys = stage !== null && typeof stage === "object" && !Array.isArray(stage) ? Object.keys(stage) : [];
    if (keys.length !== 1) throw new StageShapeError(t("agg.oneOperator"));
    const operator = keys[0]!;
    return newStage(operator, shellText((stage as Record<string, unknown>)[operator]));
  });
  return cards.length > 0 ? cards : [newStage()];
}

export function savedKey(db: string, coll: string): string {
  return `msgt.pipelines.${db}.${coll}`;
}

export function readSaved(db: string, coll: string): SavedPipeline[] {
  const value = readStored<unknown>(savedKey(db, coll), []);
  if (!Array.isArray(value)) return [];
  return value.filter(
    (entry): entry is SavedPipeline =>
      entry !== null && typeof entry === "object" && typeof entry.name === "string" && Array.isArray(entry.stages),
  );
}

/** Puts the pipeline first under its trimmed name, replacing any entry of that name; answers the name. */
export function savePipeline(
  db: string,
  coll: string,
  name: string,
  stages: readonly PipelineStage[],
  now = Date.now(),
): string {
  const trimmed = name.trim();
  const rest = readSaved(db, coll).filter((entry) => entry.name !== trimmed);
  writeStored(savedKey(db, coll), [{ name: trimmed, stages, savedAt: now }, ...rest]);
  return trimmed;
}

export function removeSaved(db: string, coll: string, name: string): void {
  writeStored(
    savedKey(db, coll),
    readSaved(db, coll).filter((entry) => entry.name !== name),
  );
}

/** The cards of a saved pipeline, with new ids. */
export function stagesFromSaved(entry: SavedPipeline): PipelineStage[] {
  const cards = entry.stages.map((stage) => ({
    id: newId(),
    operator: String(stage.operator),
    body: String(stage.body),
    enabled: stage.enabled !== false,
    collapsed: stage.collapsed === true,
  }));
  return cards.length > 0 ? cards : [newStage()];
}
