// Texts of the update notice and menu, in Brazilian Portuguese.
import type en from "../en/update";

const messages: Record<keyof typeof en, string> = {
  "update.check": "Verificar atualizações",
  "update.checking": "Verificando…",
  "update.upToDate": "Você está na versão mais recente.",
  "update.available": "A versão {version} está disponível. Baixe o novo instalador no site.",
  "update.download": "Abrir a página de download",
  "update.notice": "Mossgate {version} disponível",
  "update.noticeTip": "Abre a página de download do site",
  "update.dismiss": "Não me lembrar desta versão",
};

export default messages;
