// Texts of the screen names that the copilot is told, in Portuguese, English, Spanish and Simplified Chinese.
// The English table gives the keys; the others must have exactly the same.
import { dictionary, type Messages } from "../i18n/translator";

const en = {
  "screen.documents": "Documents",
  "screen.aggregations": "Aggregations",
  "screen.schema": "Schema",
  "screen.indexes": "Indexes",
  "screen.connect": "Connection screen",
  "screen.database": "Database view",
  "screen.none": "No tab open",
};

type Key = keyof typeof en;

const pt = (): Messages<Key> => ({
  "screen.documents": "Documentos",
  "screen.aggregations": "Agregações",
  "screen.schema": "Schema",
  "screen.indexes": "Índices",
  "screen.connect": "Tela de conexão",
  "screen.database": "Visão do banco de dados",
  "screen.none": "Nenhuma aba aberta",
});

const es = (): Messages<Key> => ({
  "screen.documents": "Documentos",
  "screen.aggregations": "Agregaciones",
  "screen.schema": "Esquema",
  "screen.indexes": "Índices",
  "screen.connect": "Pantalla de conexión",
  "screen.database": "Vista de la base de datos",
  "screen.none": "Ninguna pestaña abierta",
});

const zh = (): Messages<Key> => ({
  "screen.documents": "文档",
  "screen.aggregations": "聚合",
  "screen.schema": "架构",
  "screen.indexes": "索引",
  "screen.connect": "连接界面",
  "screen.database": "数据库视图",
  "screen.none": "没有打开的标签页",
});

export const screenMessages = dictionary(pt, en, es, zh);
