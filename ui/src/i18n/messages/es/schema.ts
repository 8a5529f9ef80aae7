// Texts of the schema view, in Spanish.
import type en from "../en/schema";

const messages: Record<keyof typeof en, string> = {
  "schema.filterPlaceholder": "Filtro opcional para la muestra, p. ej.: { status: 'activo' }",
  "schema.sampleOf": "Muestra de {count}",
  "schema.analyze": "Analizar esquema",
  "schema.emptyTitle": "Analiza el esquema de la colección",
  "schema.emptyBody": "Se lee una muestra aleatoria de documentos para mostrar campos, tipos, frecuencia y valores de ejemplo. Haz clic en un valor de ejemplo para filtrar la pestaña Documentos.",
  "schema.sampledDocs": "{count} documento muestreado|{count} documentos muestreados",
  "schema.topFields": "{n} campo de primer nivel|{n} campos de primer nivel",
  "schema.presentIn": "presente en",
  "schema.occurrencesAs": "{count} aparición como|{count} apariciones como",
  "schema.distinct": "{count} valor distinto|{count} valores distintos",
  "schema.min": "mín.",
  "schema.max": "máx.",
  "schema.avgLength": "longitud media {avg}",
  "schema.filterByValue": "Filtrar documentos por este valor",
  "schema.subdocument": "Subdocumento: expándelo para ver sus campos internos.",
};

export default messages;
