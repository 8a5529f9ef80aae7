// Texts of the shell terminal view, in Portuguese, English, Spanish and Simplified Chinese.
// The English table gives the keys; the others must have exactly the same.
import { dictionary, type Messages } from "../../i18n/translator";

const en = {
  "shell.checking": "Looking for mongosh…",
  "shell.missing.title": "mongosh not found",
  "shell.missing.body":
    "The Shell uses mongosh, the official MongoDB shell. It was not found on this computer. Download the official version (kept just for Mossgate) or choose an executable that is already installed.",
  "shell.missing.download": "Download official mongosh",
  "shell.missing.choose": "Choose mongosh.exe…",
  "shell.missing.chooseUnix": "Choose the mongosh executable…",
  "shell.missing.retry": "Search again",
  "shell.missing.manual": "To install it manually: {url}",
  "shell.download.label": "MB",
  "shell.download.running": "Downloading the official mongosh…",
  "shell.download.cancel": "Cancel",
  "shell.download.done": "mongosh {version} installed",
  "shell.header.version": "mongosh {version}",
  "shell.header.restart": "Restart mongosh",
  "shell.header.clear": "Clear the screen",
  "shell.source.custom": "chosen",
  "shell.source.bundled": "downloaded",
  "shell.source.path": "PATH",
  "shell.source.system": "installed",
  "shell.closed": "Session ended.",
  "shell.closedCode": "mongosh exited (code {code}).",
  "shell.openFailed": "Failed to open mongosh: {error}",
  "shell.reconnect": "Reconnect",
  "shell.hint": "Ctrl+Shift+C copies · Ctrl+Shift+V pastes · right-click copies or pastes",
};

type Key = keyof typeof en;

const pt = (): Messages<Key> => ({
  "shell.checking": "Procurando o mongosh…",
  "shell.missing.title": "mongosh não encontrado",
  "shell.missing.body":
    "O Shell usa o mongosh, o shell oficial do MongoDB. Ele não foi encontrado neste computador. Baixe a versão oficial (guardada só para o Mossgate) ou escolha um executável já instalado.",
  "shell.missing.download": "Baixar o mongosh oficial",
  "shell.missing.choose": "Escolher mongosh.exe…",
  "shell.missing.chooseUnix": "Escolher o executável do mongosh…",
  "shell.missing.retry": "Procurar de novo",
  "shell.missing.manual": "Para instalar manualmente: {url}",
  "shell.download.label": "MB",
  "shell.download.running": "Baixando o mongosh oficial…",
  "shell.download.cancel": "Cancelar",
  "shell.download.done": "mongosh {version} instalado",
  "shell.header.version": "mongosh {version}",
  "shell.header.restart": "Reiniciar o mongosh",
  "shell.header.clear": "Limpar a tela",
  "shell.source.custom": "escolhido",
  "shell.source.bundled": "baixado",
  "shell.source.path": "PATH",
  "shell.source.system": "instalado",
  "shell.closed": "Sessão encerrada.",
  "shell.closedCode": "O mongosh terminou (código {code}).",
  "shell.openFailed": "Falha ao abrir o mongosh: {error}",
  "shell.reconnect": "Reconectar",
  "shell.hint": "Ctrl+Shift+C copia · Ctrl+Shift+V cola · o botão direito copia ou cola",
});

const es = (): Messages<Key> => ({
  "shell.checking": "Buscando mongosh…",
  "shell.missing.title": "No se encontró mongosh",
  "shell.missing.body":
    "El Shell usa mongosh, el shell oficial de MongoDB. No se encontró en este equipo. Descarga la versión oficial (guardada solo para Mossgate) o elige un ejecutable que ya esté instalado.",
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
});

const zh = (): Messages<Key> => ({
  "shell.checking": "正在查找 mongosh…",
  "shell.missing.title": "未找到 mongosh",
  "shell.missing.body":
    "Shell 使用 MongoDB 官方 shell：mongosh。在此计算机上未找到它。请下载官方版本（仅供 Mossgate 使用），或选择一个已安装的可执行文件。",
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
});

export const shellMessages = dictionary(pt, en, es, zh);
