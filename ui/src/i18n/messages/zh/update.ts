// Texts of the update notice and menu, in Simplified Chinese.
import type en from "../en/update";

const messages: Record<keyof typeof en, string> = {
  "update.check": "检查更新",
  "update.checking": "正在检查…",
  "update.upToDate": "你使用的已是最新版本。",
  "update.available": "版本 {version} 已发布。请从网站下载新的安装程序。",
  "update.download": "打开下载页面",
  "update.notice": "Mossgate {version} 已发布",
  "update.noticeTip": "打开网站的下载页面",
  "update.dismiss": "不再提醒此版本",
};

export default messages;
