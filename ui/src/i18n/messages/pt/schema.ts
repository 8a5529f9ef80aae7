// Texts of the schema view, in Brazilian Portuguese.
import type en from "../en/schema";

const messages: Record<keyof typeof en, string> = {
  "schema.filterPlaceholder": "Filtro opcional para a amostra — ex.: { status: 'ativo' }",
  "schema.sampleOf": "Amostra de {count}",
  "schema.analyze": "Analisar schema",
  "schema.emptyTitle": "Analise o schema da coleção",
  "schema.emptyBody": "Uma amostra aleatória de documentos é lida para mostrar campos, tipos, frequência e valores de exemplo. Clique em um valor de exemplo para filtrar a aba Documentos.",
  "schema.sampledDocs": "{count} documento amostrado|{count} documentos amostrados",
  "schema.topFields": "{n} campo de primeiro nível|{n} campos de primeiro nível",
  "schema.presentIn": "presente em",
  "schema.occurrencesAs": "{count} ocorrência como|{count} ocorrências como",
  "schema.distinct": "{count} valor distinto|{count} valores distintos",
  "schema.min": "mín.",
  "schema.max": "máx.",
  "schema.avgLength": "tamanho médio {avg}",
  "schema.filterByValue": "Filtrar documentos por este valor",
  "schema.subdocument": "Subdocumento — expanda para ver os campos internos.",
};

export default messages;
