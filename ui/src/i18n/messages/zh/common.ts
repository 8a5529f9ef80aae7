// Texts of shared buttons, the status bar, the about box, the splash and the empty workspace, in Simplified Chinese.
import type en from "../en/common";

const messages: Record<keyof typeof en, string> = {
  "common.cancel": "取消",
  "common.confirm": "确认",
  "common.close": "关闭",
  "common.save": "保存",
  "common.create": "创建",
  "common.delete": "删除",
  "common.remove": "移除",
  "common.refresh": "刷新",
  "common.copy": "复制",
  "common.copied": "已复制",
  "common.edit": "编辑",
  "common.back": "返回",
  "common.all": "全选",
  "common.noneLower": "全不选",
  "splash.tagline": "MONGODB · 聚合 · 性能",
  "splash.starting": "正在启动…",
  "splash.ready": "就绪",
  "about.title": "关于 Mossgate",
  "about.version": "版本",
  "about.description": "面向 DBA 和开发者的高速 MongoDB 客户端：查询、聚合、架构、索引、性能，以及支持 MCP 的 AI 副驾驶。",
  "about.by": "开发者",
  "about.rights": "保留所有权利。",
  "about.builtWith": "基于 C++、GTK、WebKitGTK、React 和 TypeScript 构建。",
  "status.disconnected": "未连接",
  "status.activeConnections": "{n} 个活动连接",
  "status.language": "语言",
  "status.about": "关于",
  "status.copilot": "副驾驶",
  "status.copilotTip": "副驾驶和 MCP（Ctrl+I）",
  "app.selectTitle": "选择一个集合",
  "app.selectBody": "在侧边栏中选择一个数据库或集合即可开始。",
};

export default messages;
