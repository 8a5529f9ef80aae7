// Terms the interface shows as they are in every language, so a view may
// write them literally: names the reader looks up or types as written
// (settings, commands, options, formats, tools, products) and unit symbols.
// Every other word a view shows comes from its dictionary.
export const KEPT_TERMS = [
  // Names of products and tools.
  "Mossgate",
  "MongoDB",
  "mongosh",
  "Claude Code",
  // Server settings, commands and options, as the server spells them.
  "slowms",
  "dbStats",
  "expireAfterSeconds",
  "timeField",
  "metaField",
  "capped",
  "TTL",
  // Formats and protocols.
  "Extended JSON",
  "JSON",
  "URI",
  "gzip",
  "Authorization: Bearer",
  // Unit symbols and the version prefix.
  "ms",
  "s",
  "v",
];
