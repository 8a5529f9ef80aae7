/**
 * Connection strings, taken apart and put back together for the form's
 * fields mode. The string stays the one source of truth: the fields read it
 * and every edit writes a whole new string.
 */

/** The local machine, as the new form and an empty host list spell it. */
export const LOCAL_HOST = "localhost:27017";
export const DEFAULT_URI = `mongodb://${LOCAL_HOST}`;

export interface ParsedUri {
  srv: boolean;
  /** Everything between "://" (or the user part) and the path. */
  hosts: string;
  username: string;
  password: string;
  /** The path without its leading "/", not decoded. */
  database: string;
  params: [string, string][];
}

const URI_SHAPE = /^(mongodb|mongodb\+srv):\/\/([^/?]*)(\/[^?]*)?(\?.*)?$/s;

/** Decodes percent-encoding; text that is not valid encoding is kept as written. */
function decode(text: string): string {
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}

/** Escapes everything except letters, digits and - _ . ! ~ * ' ( ). */
function encodeUriPart(text: string): string {
  return encodeURIComponent(text);
}

export function parseConnectionUri(text: string): ParsedUri | null {
  const match = URI_SHAPE.exec(text.trim());
  if (match === null) return null;
  const authority = match[2] ?? "";
  const path = match[3] ?? "";
  const query = match[4] ?? "";

  let hosts = authority;
  let username = "";
  let password = "";
  const at = authority.lastIndexOf("@");
  if (at >= 0) {
    const userinfo = authority.slice(0, at);
    hosts = authority.slice(at + 1);
    const colon = userinfo.indexOf(":");
    username = decode(colon >= 0 ? userinfo.slice(0, colon) : userinfo);
    password = colon >= 0 ? decode(userinfo.slice(colon + 1)) : "";
  }

  const params: [string, string][] = [];
  if (query.length > 1) {
    for (const piece of query.slice(1).split("&")) {
      if (piece === "") continue;
      const eq = piece.indexOf("=");
      if (eq >= 0) params.push([piece.slice(0, eq), decode(piece.slice(eq + 1))]);
      else params.push([piece, ""]);
    }
  }
  return { srv: match[1] === "mongodb+srv", hosts, username, password, database: path.replace(/^\//, ""), params };
}

export function buildConnectionUri(parsed: ParsedUri): string {
  let uri = parsed.srv ? "mongodb+srv://" : "mongodb://";
  if (parsed.username !== "") {
    uri += encodeUriPart(parsed.username);
    if (parsed.password !== "") uri += `:${encodeUriPart(parsed.password)}`;
    uri += "@";
  }
  uri += parsed.hosts === "" ? LOCAL_HOST : parsed.hosts;
  const params = parsed.params.filter(([key, value]) => key !== "" && value !== "");
  if (parsed.database !== "" || params.length > 0) uri += `/${parsed.database}`;
  if (params.length > 0) uri += `?${params.map(([key, value]) => `${key}=${encodeUriPart(value)}`).join("&")}`;
  return uri;
}

/** The first parameter of that name, ignoring case, or "". */
export function getUriParam(parsed: ParsedUri, key: string): string {
  const wanted = key.toLowerCase();
  return parsed.params.find(([name]) => name.toLowerCase() === wanted)?.[1] ?? "";
}

/** Removes every parameter of that name (ignoring case), then appends the new one unless it is empty. */
export function setUriParam(parsed: ParsedUri, key: string, value: string): ParsedUri {
  const wanted = key.toLowerCase();
  const params = parsed.params.filter(([name]) => name.toLowerCase() !== wanted);
  if (value !== "") params.push([key, value]);
  return { ...parsed, params };
}

/** Hides the first password written in a URI as "****"; everything else stays. */
export function maskUriPassword(uri: string): string {
  return uri.replace(/:\/\/([^:/@]+):([^@]+)@/, "://$1:****@");
}
