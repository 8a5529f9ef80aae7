// Texts of the schema view, in English.
const messages = {
  "schema.filterPlaceholder": "Optional filter for the sample — e.g. { status: 'active' }",
  "schema.sampleOf": "Sample of {count}",
  "schema.analyze": "Analyze schema",
  "schema.emptyTitle": "Analyze the collection schema",
  "schema.emptyBody": "A random sample of documents is read to show fields, types, frequency and example values. Click an example value to filter the Documents tab.",
  "schema.sampledDocs": "{count} document sampled|{count} documents sampled",
  "schema.topFields": "{n} top-level field|{n} top-level fields",
  "schema.presentIn": "present in",
  "schema.occurrencesAs": "{count} occurrence as|{count} occurrences as",
  "schema.distinct": "{count} distinct value|{count} distinct values",
  "schema.min": "min",
  "schema.max": "max",
  "schema.avgLength": "avg length {avg}",
  "schema.filterByValue": "Filter documents by this value",
  "schema.subdocument": "Subdocument — expand to see its inner fields.",
};

export default messages;
