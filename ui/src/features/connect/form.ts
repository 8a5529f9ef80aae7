/**
 * The connection form's record and the rules that change it: what Save sends,
 * what the form becomes after a save, a saved record opened for editing, and a
 * revealed password put back into the URI.
 */
import type { SaveConnectionInput, SavedConnection, SavedUri, ServerInfo } from "../../api";
import { buildConnectionUri, DEFAULT_URI, parseConnectionUri } from "./connectionUri";

export const PALETTE = ["#00ed64", "#4cc3ff", "#ffc857", "#ff6b6b", "#c792ea", "#ff9e64"] as const;
/** Dot of a saved connection without colour. */
export const NO_COLOR_DOT = "#3a4a5c";
/** Open connections without colour are drawn in the accent colour. */
export const OPEN_DEFAULT_COLOR = "#00ed64";

export interface ConnectionForm {
  id?: string | undefined;
  name: string;
  uri: string;
  color: string | null;
  favorite: boolean;
  /** The vault holds this connection's password and the URI carries none. */
  keepPassword?: boolean | undefined;
}

export function newForm(): ConnectionForm {
  return { name: "", uri: DEFAULT_URI, color: null, favorite: false };
}

/** The form as `save_connection` takes it; absent id and keepPassword are left out. */
export function saveInput(form: ConnectionForm): SaveConnectionInput {
  const input: SaveConnectionInput = { name: form.name, uri: form.uri, color: form.color, favorite: form.favorite };
  if (form.id !== undefined) input.id = form.id;
  if (form.keepPassword !== undefined) input.keepPassword = form.keepPassword;
  return input;
}

function uriHasPassword(uri: string): boolean {
  return (parseConnectionUri(uri)?.password ?? "") !== "";
}

/** After a save the form shows the stored record; a password it sent now lives in the vault. */
export function formAfterSave(form: ConnectionForm, stored: SavedConnection): ConnectionForm {
  const keep = uriHasPassword(form.uri) || form.keepPassword === true;
  return { ...form, id: stored.id, name: stored.name, uri: stored.uri, ...(keep ? { keepPassword: true } : {}) };
}

/** A saved connection opened for editing. */
export function formForEdit(saved: SavedConnection, stored: SavedUri): ConnectionForm {
  return {
    id: saved.id,
    name: saved.name,
    uri: stored.uri,
    color: saved.color ?? null,
    favorite: saved.favorite,
    keepPassword: stored.hasPassword,
  };
}

/** The keep hint shows while the vault holds the password and the URI has none (or does not parse). */
export function showsKeepHint(form: ConnectionForm): boolean {
  return form.id !== undefined && form.keepPassword === true && !uriHasPassword(form.uri);
}

/**
 * Puts a revealed password into the URI. The vault keeps it as written in the
 * URI, so it is decoded first and encoded again when the URI is rebuilt. An
 * invalid encoding throws; an unparsable URI or no secret leaves the form as it was.
 */
export function formWithSecret(form: ConnectionForm, secret: string | null): ConnectionForm {
  const parsed = parseConnectionUri(form.uri);
  if (secret === null || parsed === null) return form;
  const password = decodeURIComponent(secret);
  const { keepPassword: _dropped, ...rest } = form;
  return { ...rest, uri: buildConnectionUri({ ...parsed, password }) };
}

/** "ReplicaSet: rs0" when the server names its set, else the bare topology. */
export function topologyText(server: ServerInfo): string {
  return server.setName ? `${server.topology}: ${server.setName}` : server.topology;
}
