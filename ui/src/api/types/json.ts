/** A JSON value as the back end sends it (documents arrive as relaxed Extended JSON). */
export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };

/** A document or value in relaxed Extended JSON, such as {"$oid": "…"} for an ObjectId. */
export type ExtendedJson = Json;

/** A document in relaxed Extended JSON. */
export type JsonDocument = { [key: string]: Json };
