// Texts of the shell terminal view, in Brazilian Portuguese.
import type en from "../en/shell";

const messages: Record<keyof typeof en, string> = {
  "shell.checking": "Procurando o mongosh…",
  "shell.missing.title": "mongosh não encontrado",
  "shell.missing.body": "O Shell usa o mongosh, o shell oficial do MongoDB. Ele não foi encontrado neste computador. Baixe a versão oficial (guardada só para o Mossgate) ou escolha um executável já instalado.",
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
};

export default messages;
