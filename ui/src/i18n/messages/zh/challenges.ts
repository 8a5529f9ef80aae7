// Texts of typed confirmations, in Simplified Chinese.
import type en from "../en/challenges";

const messages: Record<keyof typeof en, string> = {
  "challenge.db": "请输入将被删除的数据库名称：",
  "challenge.coll": "请输入将被删除的集合名称：",
  "challenge.index": "请输入将被删除的索引名称：",
  "challenge.count": "将删除多少个文档？请输入准确数字：",
  "challenge.math": "请确认：{a} + {b} 等于多少？",
};

export default messages;
