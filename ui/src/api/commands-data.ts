/**
 * Commands of the data views, added to the typed command map: listing and
 * statistics of databases and collections, their creation, renaming and
 * dropping, the document commands, explain, and the screen record sent to
 * the copilot.
 */

/** The query of a find, every field optional; texts are shell syntax read by the back end. */
export interface FindQuery {
  filter?: string;
  projection?: string;
  sort?: string;
  collation?: string;
  hint?: string;
  skip?: number;
  limit?: number;
  maxTimeMs?: number;
}

export interface DatabaseEntry {
  name: string;
  sizeOnDisk: number;
  empty: boolean;
}

export type CollectionKind = "collection" | "view" | "timeseries";

export interface CollectionEntry {
  name: string;
  kind: CollectionKind | string;
  readOnly: boolean;
  options: Record<string, unknown> | null;
}

export interface DatabaseStats {
  collections: number;
  views: number;
  objects: number;
  dataSize: number;
  storageSize: number;
  indexes: number;
  indexSize: number;
  fsUsedSize: number;
}

export interface CollectionStats {
  count: number;
  size: number;
  avgObjSize: number;
  storageSize: number;
  totalIndexSize: number;
  nIndexes: number;
  capped: boolean;
}

export interface DocsResult {
  docs: unknown[];
  elapsedMs: number;
}

export interface CountResult {
  count: number;
  estimated: boolean;
}

export interface UpdateResult {
  matched: number;
  modified: number;
}

interface Ns {
  connId: string;
  db: string;
  coll: string;
}

declare module "./commands" {
  interface CommandMap {
    list_databases: { args: { connId: string }; result: DatabaseEntry[] };
    list_collections: { args: { connId: string; db: string }; result: CollectionEntry[] };
    database_stats: { args: { connId: string; db: string }; result: DatabaseStats };
    collection_stats: { args: Ns; result: CollectionStats };
    create_collection: { args: Ns & { options?: string }; result: unknown };
    drop_database: { args: { connId: string; db: string }; result: unknown };
    drop_collection: { args: Ns; result: unknown };
    rename_collection: { args: { connId: string; db: string; from: string; to: string }; result: unknown };
    find_documents: { args: Ns & { query: FindQuery }; result: DocsResult };
    count_documents: { args: Ns & { filter?: string; maxTimeMs?: number }; result: CountResult };
    insert_documents: { args: Ns & { documents: string }; result: unknown[] };
    replace_document: { args: Ns & { id: unknown; document: string }; result: unknown };
    delete_document: { args: Ns & { id: unknown }; result: unknown };
    delete_many: { args: Ns & { filter: string }; result: number };
    update_many: { args: Ns & { filter: string; update: string }; result: UpdateResult };
    explain_find: { args: Ns & { query: FindQuery; verbosity?: string }; result: unknown };
    explain_aggregate: { args: Ns & { pipeline: string; verbosity?: string }; result: unknown };
    ai_set_view: { args: { view: Record<string, unknown> }; result: unknown };
  }
}
