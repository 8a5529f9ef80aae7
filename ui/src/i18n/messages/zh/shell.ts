// Texts of the shell terminal view, in Simplified Chinese.
import type en from "../en/shell";

const messages: Record<keyof typeof en, string> = {
  "shell.checking": "正在查找 mongosh…",
  "shell.missing.title": "未找到 mongosh",
  "shell.missing.body": "Shell 使用 MongoDB 官方 shell：mongosh。在此计算机上未找到它。请下载官方版本（仅供 Mossgate 使用），或选择一个已安装的可执行文件。",
  "shell.missing.download": "下载官方 mongosh",
  "shell.missing.choose": "选择 mongosh.exe…",
  "shell.missing.chooseUnix": "选择 mongosh 可执行文件…",
  "shell.missing.retry": "重新查找",
  "shell.missing.manual": "手动安装：{url}",
  "shell.download.label": "MB",
  "shell.download.running": "正在下载官方 mongosh…",
  "shell.download.cancel": "取消",
  "shell.download.done": "mongosh {version} 已安装",
  "shell.header.version": "mongosh {version}",
  "shell.header.restart": "重启 mongosh",
  "shell.header.clear": "清屏",
  "shell.source.custom": "自选",
  "shell.source.bundled": "已下载",
  "shell.source.path": "PATH",
  "shell.source.system": "系统安装",
  "shell.closed": "会话已结束。",
  "shell.closedCode": "mongosh 已退出（代码 {code}）。",
  "shell.openFailed": "无法打开 mongosh：{error}",
  "shell.reconnect": "重新连接",
  "shell.hint": "Ctrl+Shift+C 复制 · Ctrl+Shift+V 粘贴 · 右键复制或粘贴",
};

export default messages;
