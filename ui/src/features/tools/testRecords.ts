/** Records of the tools view's tests: an inspected dump entry. */
import type { DumpFileEntry } from "../../api";

export const dumpEntry = (sourceDb: string, sourceColl: string, extra: Partial<DumpFileEntry> = {}): DumpFileEntry => ({
  sourceDb,
  sourceColl,
  problem: null,
  unfinished: false,
  file: `/d/${sourceDb}/${sourceColl}.bson`,
  metadataFile: null,
  size: 10,
  gzip: false,
  hasMetadata: true,
  isView: false,
  buckets: false,
  ...extra,
});
