// Texts of typed confirmations, in Portuguese, English, Spanish and Simplified Chinese.
// The English table gives the keys; the others must have exactly the same.
import { dictionary, type Messages } from "../translator";

const en = {
  "challenge.db": "Type the name of the database that will be deleted:",
  "challenge.coll": "Type the name of the collection that will be deleted:",
  "challenge.index": "Type the name of the index that will be deleted:",
  "challenge.count": "How many documents will be deleted? Type the exact number:",
  "challenge.math": "To confirm, what is {a} + {b}?",
};

type Key = keyof typeof en;

const pt = (): Messages<Key> => ({
  "challenge.db": "Digite o nome do banco de dados que será excluído:",
  "challenge.coll": "Digite o nome da coleção que será excluída:",
  "challenge.index": "Digite o nome do índice que será excluído:",
  "challenge.count": "Quantos documentos serão excluídos? Digite o número exato:",
  "challenge.math": "Para confirmar, quanto é {a} + {b}?",
});

const es = (): Messages<Key> => ({
  "challenge.db": "Escribe el nombre de la base de datos que se eliminará:",
  "challenge.coll": "Escribe el nombre de la colección que se eliminará:",
  "challenge.index": "Escribe el nombre del índice que se eliminará:",
  "challenge.count": "¿Cuántos documentos se eliminarán? Escribe el número exacto:",
  "challenge.math": "Para confirmar, ¿cuánto es {a} + {b}?",
});

const zh = (): Messages<Key> => ({
  "challenge.db": "请输入将被删除的数据库名称：",
  "challenge.coll": "请输入将被删除的集合名称：",
  "challenge.index": "请输入将被删除的索引名称：",
  "challenge.count": "将删除多少个文档？请输入准确数字：",
  "challenge.math": "请确认：{a} + {b} 等于多少？",
});

export const challengeMessages = dictionary(pt, en, es, zh);
