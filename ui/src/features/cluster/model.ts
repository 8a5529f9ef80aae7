/**
 * The cluster view's rules: tones of member states and lags, database sizes,
 * shares and sorting, and the copilot's summary. Pure, so they are tested
 * without a view.
 */
import type { ClusterDatabase, ReplStatus, ServerOverview } from "../../api";
import type { BadgeTone } from "../../components/EmptyState";
import { formatSeconds } from "../../lib/format";

export function stateTone(state: string): BadgeTone {
  if (state === "PRIMARY") return "accent";
  if (state === "SECONDARY") return "info";
  if (state === "ARBITER") return "default";
  if (["STARTUP", "STARTUP2", "RECOVERING", "ROLLBACK"].includes(state)) return "warn";
  return "danger";
}

/** "danger", "warn" or "" for a lag in seconds. */
export function lagTone(seconds: number): "danger" | "warn" | "" {
  if (seconds >= 60) return "danger";
  if (seconds >= 10) return "warn";
  return "";
}

/** A member's lag less its configured delay, which is no fault. */
export function effectiveLag(lagSecs: number, delaySecs: number | null): number {
  return lagSecs - (delaySecs ?? 0);
}

/** "0s" under a second, the duration otherwise. */
export function lagText(seconds: number): string {
  return seconds < 1 ? "0s" : formatSeconds(seconds);
}

/** Size on disk, or storage plus index size where the server reports none. */
export function dbSize(db: ClusterDatabase): number {
  return db.sizeOnDisk > 0 ? db.sizeOnDisk : (db.storageSize ?? 0) + (db.indexSize ?? 0);
}

export function share(db: ClusterDatabase, total: number | null | undefined): number {
  return total ? dbSize(db) / total : 0;
}

export type DbSortKey = "name" | "sizeOnDisk" | "dataSize" | "storageSize" | "indexSize" | "collections" | "objects";
export interface DbSort {
  key: DbSortKey;
  descending: boolean;
}

export const INITIAL_DB_SORT: DbSort = { key: "sizeOnDisk", descending: true };

export function nextDbSort(current: DbSort, key: DbSortKey): DbSort {
  if (current.key === key) return { key, descending: !current.descending };
  return { key, descending: key !== "name" };
}

function valueOf(db: ClusterDatabase, key: Exclude<DbSortKey, "name">): number {
  if (key === "sizeOnDisk") return dbSize(db);
  return db[key] ?? -1;
}

export function sortDatabases(list: readonly ClusterDatabase[], sort: DbSort, locale: string): ClusterDatabase[] {
  const byName = new Intl.Collator(locale);
  const sign = sort.descending ? -1 : 1;
  const key = sort.key;
  return [...list].sort((a, b) => {
    if (key === "name") return sign * byName.compare(a.name, b.name);
    const diff = valueOf(a, key) - valueOf(b, key);
    return diff !== 0 ? sign * diff : byName.compare(a.name, b.name);
  });
}

export function summary(overview: ServerOverview | null, repl: ReplStatus | null, paused: boolean, error: string) {
  const s = overview?.server;
  return {
    ...(s
      ? {
          server: {
            host: s.host,
            version: s.version,
            topology: s.topology,
            setName: s.setName,
            uptimeSecs: s.uptimeSecs,
            storageEngine: s.storageEngine,
            connections: { current: s.connectionsCurrent, available: s.connectionsAvailable },
          },
        }
      : {}),
    ...(repl
      ? {
          replication: {
            kind: repl.kind,
            setName: repl.setName,
            primary: repl.primary,
            maxLagSecs: repl.maxLagSecs,
            members: repl.members.map((m) => ({
              name: m.name,
              state: m.stateStr,
              health: m.health,
              lagSecs: m.lagSecs,
              pingMs: m.pingMs,
            })),
            shards: repl.shards?.map((shard) => shard.id) ?? [],
          },
        }
      : {}),
    databasesBySize: (overview?.databases ?? []).slice(0, 30).map((db) => ({
      name: db.name,
      sizeOnDisk: db.sizeOnDisk,
      dataSize: db.dataSize,
      objects: db.objects,
    })),
    ...(paused ? { paused: true } : {}),
    ...(error ? { error } : {}),
  };
}
