/**
 * The database and collection choices every pane of the tools view uses.
 * Both load again when the connection's refresh counter moves; a failed
 * listing simply offers nothing.
 */
import { useEffect, useState } from "react";

import type { CollectionInfo } from "../../api";
import { useTranslator } from "../../i18n";
import { useAppStore } from "../../state/app";
import type { ToolsApi } from "./api";
import { toolsMessages } from "./messages";

export function useDatabaseNames(api: ToolsApi, connId: string): string[] {
  const refreshKey = useAppStore((s) => s.refreshKeys[connId] ?? 0);
  const [names, setNames] = useState<string[]>([]);
  useEffect(() => {
    let stale = false;
    api.databaseNames(connId).then(
      (list) => !stale && setNames(list),
      () => !stale && setNames([]),
    );
    return () => {
      stale = true;
    };
  }, [api, connId, refreshKey]);
  return names;
}

/** The database's collections without the system ones; none until a database is chosen. */
export function useCollections(api: ToolsApi, connId: string, db: string): CollectionInfo[] {
  const refreshKey = useAppStore((s) => s.refreshKeys[connId] ?? 0);
  const [list, setList] = useState<CollectionInfo[]>([]);
  useEffect(() => {
    setList([]);
    if (db === "") return;
    let stale = false;
    api.collections(connId, db).then(
      (found) => !stale && setList(found.filter((c) => !c.name.startsWith("system."))),
      () => !stale && setList([]),
    );
    return () => {
      stale = true;
    };
  }, [api, connId, db, refreshKey]);
  return list;
}

interface DatabaseSelectProps {
  names: readonly string[];
  value: string;
  onChange: (db: string) => void;
  disabled?: boolean;
  label: string;
}

/** A chosen name the server does not list (yet) is offered first, so the choice never silently changes. */
export function DatabaseSelect({ names, value, onChange, disabled, label }: DatabaseSelectProps) {
  const t = useTranslator(toolsMessages);
  const shown = value !== "" && !names.includes(value) ? [value, ...names] : names;
  return (
    <select
      className="field"
      aria-label={label}
      value={value}
      disabled={disabled}
      onChange={(event) => onChange(event.target.value)}
    >
      <option value="">{t("tools.pickDb")}</option>
      {shown.map((name) => (
        <option key={name} value={name}>
          {name}
        </option>
      ))}
    </select>
  );
}

interface CollectionSelectProps {
  collections: readonly CollectionInfo[];
  db: string;
  value: string;
  onChange: (coll: string) => void;
  disabled?: boolean;
  label: string;
}

export function CollectionSelect({ collections, db, value, onChange, disabled, label }: CollectionSelectProps) {
  const t = useTranslator(toolsMessages);
  const listed = collections.some((c) => c.name === value);
  return (
    <select
      className="field"
      aria-label={label}
      value={value}
      disabled={disabled === true || db === ""}
      onChange={(event) => onChange(event.target.value)}
    >
      <option value="">{t("tools.pickColl")}</option>
      {value !== "" && !listed && <option value={value}>{value}</option>}
      {collections.map((c) => (
        <option key={c.name} value={c.name}>
          {c.kind === "collection" ? c.name : `${c.name} (${c.kind})`}
        </option>
      ))}
    </select>
  );
}
