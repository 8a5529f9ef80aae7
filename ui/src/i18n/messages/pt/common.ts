// Texts of shared buttons, the status bar, the about box, the splash and the empty workspace, in Brazilian Portuguese.
import type en from "../en/common";

const messages: Record<keyof typeof en, string> = {
  "common.cancel": "Cancelar",
  "common.confirm": "Confirmar",
  "common.close": "Fechar",
  "common.save": "Salvar",
  "common.create": "Criar",
  "common.delete": "Excluir",
  "common.remove": "Remover",
  "common.refresh": "Atualizar",
  "common.copy": "Copiar",
  "common.copied": "Copiado",
  "common.edit": "Editar",
  "common.back": "Voltar",
  "common.all": "Todos",
  "common.noneLower": "nenhum",
  "splash.tagline": "MONGODB · AGREGAÇÃO · DESEMPENHO",
  "splash.starting": "Iniciando…",
  "splash.ready": "Pronto",
  "about.title": "Sobre o Mossgate",
  "about.version": "Versão",
  "about.description": "Cliente MongoDB rápido para DBAs e desenvolvedores: consultas, agregação, schema, índices, desempenho e um copiloto de IA com MCP.",
  "about.by": "Desenvolvido por",
  "about.rights": "Todos os direitos reservados.",
  "about.builtWith": "Feito com C++, GTK, WebKitGTK, React e TypeScript.",
  "status.disconnected": "Desconectado",
  "status.activeConnections": "{n} conexão ativa|{n} conexões ativas",
  "status.language": "Idioma",
  "status.about": "Sobre",
  "status.copilot": "Copiloto",
  "status.copilotTip": "Copiloto e MCP (Ctrl+I)",
  "app.selectTitle": "Selecione uma coleção",
  "app.selectBody": "Escolha um banco de dados ou uma coleção na barra lateral para começar.",
};

export default messages;
