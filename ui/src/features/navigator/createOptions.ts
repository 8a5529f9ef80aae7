/**
 * The create dialog's options text: the ticked options and the extra text,
 * joined into one shell-syntax object that the back end parses.
 */

export interface CreateOptions {
  capped: boolean;
  cappedSize: string;
  cappedMax: string;
  timeseries: boolean;
  timeField: string;
  metaField: string;
  granularity: "" | "seconds" | "minutes" | "hours";
  view: boolean;
  viewSource: string;
  pipeline: string;
  extra: string;
}

const DEFAULT_CAPPED_SIZE = 1048576;

export const DEFAULT_CREATE_OPTIONS: CreateOptions = Object.freeze({
  capped: false,
  cappedSize: String(DEFAULT_CAPPED_SIZE),
  cappedMax: "",
  timeseries: false,
  timeField: "timestamp",
  metaField: "",
  granularity: "",
  view: false,
  viewSource: "",
  pipeline: "[\n  \n]",
  extra: "",
});

/** The options text, or undefined when nothing is asked for. */
export function createOptionsText(options: CreateOptions): string | undefined {
  const parts: string[] = [];
  if (options.capped) {
    const size = Number(options.cappedSize);
    parts.push(`capped: true, size: ${size === 0 || Number.isNaN(size) ? DEFAULT_CAPPED_SIZE : size}`);
    if (options.cappedMax !== "") parts.push(`max: ${Number(options.cappedMax)}`);
  }
  if (options.timeseries) {
    const items = [`timeField: ${JSON.stringify(options.timeField)}`];
    if (options.metaField !== "") items.push(`metaField: ${JSON.stringify(options.metaField)}`);
    if (options.granularity !== "") items.push(`granularity: ${JSON.stringify(options.granularity)}`);
    parts.push(`timeseries: { ${items.join(", ")} }`);
  }
  if (options.view) parts.push(`viewOn: ${JSON.stringify(options.viewSource)}, pipeline: ${options.pipeline}`);
  const extra = unwrapped(options.extra.trim()).trim();
  if (extra !== "") parts.push(extra);
  return parts.length === 0 ? undefined : `{ ${parts.join(", ")} }`;
}

/**
 * The text without its outer braces when the first "{" closes at the last
 * "}"; otherwise unchanged, so "collation: { locale: 'en' }" keeps its own
 * closing brace.
 */
function unwrapped(text: string): string {
  if (!text.startsWith("{") || !text.endsWith("}")) return text;
  let depth = 0;
  let quote = "";
  for (let i = 0; i < text.length; i += 1) {
    const char = text[i];
    if (quote !== "") {
      if (char === "\\") i += 1;
      else if (char === quote) quote = "";
      continue;
    }
    if (char === '"' || char === "'") quote = char;
    else if (char === "{") depth += 1;
    else if (char === "}") {
      depth -= 1;
      if (depth === 0) return i === text.length - 1 ? text.slice(1, -1) : text;
    }
  }
  return text;
}
