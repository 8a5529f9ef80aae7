// Texts of the schema view, in Portuguese, English, Spanish and Simplified Chinese.
// The English table gives the keys; the others must have exactly the same.
import { dictionary, type Messages } from "../../i18n/translator";

const en = {
  "schema.filterPlaceholder": "Optional filter for the sample — e.g. { status: 'active' }",
  "schema.sampleOf": "Sample of {count}",
  "schema.analyze": "Analyze schema",
  "schema.emptyTitle": "Analyze the collection schema",
  "schema.emptyBody":
    "A random sample of documents is read to show fields, types, frequency and example values. Click an example value to filter the Documents tab.",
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

type Key = keyof typeof en;

const pt = (): Messages<Key> => ({
  "schema.filterPlaceholder": "Filtro opcional para a amostra — ex.: { status: 'ativo' }",
  "schema.sampleOf": "Amostra de {count}",
  "schema.analyze": "Analisar schema",
  "schema.emptyTitle": "Analise o schema da coleção",
  "schema.emptyBody":
    "Uma amostra aleatória de documentos é lida para mostrar campos, tipos, frequência e valores de exemplo. Clique em um valor de exemplo para filtrar a aba Documentos.",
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
});

const es = (): Messages<Key> => ({
  "schema.filterPlaceholder": "Filtro opcional para la muestra, p. ej.: { status: 'activo' }",
  "schema.sampleOf": "Muestra de {count}",
  "schema.analyze": "Analizar esquema",
  "schema.emptyTitle": "Analiza el esquema de la colección",
  "schema.emptyBody":
    "Se lee una muestra aleatoria de documentos para mostrar campos, tipos, frecuencia y valores de ejemplo. Haz clic en un valor de ejemplo para filtrar la pestaña Documentos.",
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
});

const zh = (): Messages<Key> => ({
  "schema.filterPlaceholder": "可选的抽样筛选条件 — 例如 { status: 'active' }",
  "schema.sampleOf": "抽样 {count} 个",
  "schema.analyze": "分析架构",
  "schema.emptyTitle": "分析集合架构",
  "schema.emptyBody": "随机读取一批文档样本，显示字段、类型、出现频率和示例值。点击示例值即可筛选“文档”标签页。",
  "schema.sampledDocs": "已抽样 {count} 个文档",
  "schema.topFields": "{n} 个顶层字段",
  "schema.presentIn": "出现于",
  "schema.occurrencesAs": "{count} 次出现为",
  "schema.distinct": "{count} 个不同值",
  "schema.min": "最小",
  "schema.max": "最大",
  "schema.avgLength": "平均长度 {avg}",
  "schema.filterByValue": "按此值筛选文档",
  "schema.subdocument": "子文档 — 展开以查看其内部字段。",
});

export const schemaMessages = dictionary(pt, en, es, zh);
