// Texts of the update notice and menu, in Spanish.
import type en from "../en/update";

const messages: Record<keyof typeof en, string> = {
  "update.check": "Buscar actualizaciones",
  "update.checking": "Comprobando…",
  "update.upToDate": "Tienes la versión más reciente.",
  "update.available": "La versión {version} está disponible. Descarga el nuevo instalador desde el sitio.",
  "update.download": "Abrir la página de descarga",
  "update.notice": "Mossgate {version} disponible",
  "update.noticeTip": "Abre la página de descarga del sitio",
  "update.dismiss": "No recordarme esta versión",
};

export default messages;
