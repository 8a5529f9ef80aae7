// Texts of the update notice and menu, in Portuguese, English, Spanish and Simplified Chinese.
// The English table gives the keys; the others must have exactly the same.
import { dictionary, type Messages } from "../i18n/translator";

const en = {
  "update.check": "Check for updates",
  "update.checking": "Checking…",
  "update.upToDate": "You are on the latest version.",
  "update.available": "Version {version} is available. Download the new installer from the site.",
  "update.download": "Open the download page",
  "update.notice": "Mossgate {version} available",
  "update.noticeTip": "Opens the site's download page",
  "update.dismiss": "Don't remind me about this version",
};

type Key = keyof typeof en;

const pt = (): Messages<Key> => ({
  "update.check": "Verificar atualizações",
  "update.checking": "Verificando…",
  "update.upToDate": "Você está na versão mais recente.",
  "update.available": "A versão {version} está disponível. Baixe o novo instalador no site.",
  "update.download": "Abrir a página de download",
  "update.notice": "Mossgate {version} disponível",
  "update.noticeTip": "Abre a página de download do site",
  "update.dismiss": "Não me lembrar desta versão",
});

const es = (): Messages<Key> => ({
  "update.check": "Buscar actualizaciones",
  "update.checking": "Comprobando…",
  "update.upToDate": "Tienes la versión más reciente.",
  "update.available": "La versión {version} está disponible. Descarga el nuevo instalador desde el sitio.",
  "update.download": "Abrir la página de descarga",
  "update.notice": "Mossgate {version} disponible",
  "update.noticeTip": "Abre la página de descarga del sitio",
  "update.dismiss": "No recordarme esta versión",
});

const zh = (): Messages<Key> => ({
  "update.check": "检查更新",
  "update.checking": "正在检查…",
  "update.upToDate": "你使用的已是最新版本。",
  "update.available": "版本 {version} 已发布。请从网站下载新的安装程序。",
  "update.download": "打开下载页面",
  "update.notice": "Mossgate {version} 已发布",
  "update.noticeTip": "打开网站的下载页面",
  "update.dismiss": "不再提醒此版本",
});

export const updateMessages = dictionary(pt, en, es, zh);
