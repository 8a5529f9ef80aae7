// Texts of the schema view, in Simplified Chinese.
import type en from "../en/schema";

const messages: Record<keyof typeof en, string> = {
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
};

export default messages;
