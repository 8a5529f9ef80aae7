// Texts of the shell terminal view, in Spanish.
import type en from "../en/shell";

const messages: Record<keyof typeof en, string> = {
  "shell.checking": "Buscando mongosh…",
  "shell.missing.title": "No se encontró mongosh",
  "shell.missing.body": "El Shell usa mongosh, el shell oficial de MongoDB. No se encontró en este equipo. Descarga la versión oficial (guardada solo para Mossgate) o elige un ejecutable que ya esté instalado.",
  "shell.missing.download": "Descargar mongosh oficial",
  "shell.missing.choose": "Elegir mongosh.exe…",
  "shell.missing.chooseUnix": "Elegir el ejecutable de mongosh…",
  "shell.missing.retry": "Buscar de nuevo",
  "shell.missing.manual": "Para instalarlo manualmente: {url}",
  "shell.download.label": "MB",
  "shell.download.running": "Descargando el mongosh oficial…",
  "shell.download.cancel": "Cancelar",
  "shell.download.done": "mongosh {version} instalado",
  "shell.header.version": "mongosh {version}",
  "shell.header.restart": "Reiniciar mongosh",
  "shell.header.clear": "Limpiar la pantalla",
  "shell.source.custom": "elegido",
  "shell.source.bundled": "descargado",
  "shell.source.path": "PATH",
  "shell.source.system": "instalado",
  "shell.closed": "Sesión terminada.",
  "shell.closedCode": "mongosh terminó (código {code}).",
  "shell.openFailed": "No se pudo abrir mongosh: {error}",
  "shell.reconnect": "Reconectar",
  "shell.hint": "Ctrl+Shift+C copia · Ctrl+Shift+V pega · el clic derecho copia o pega",
};

export default messages;
