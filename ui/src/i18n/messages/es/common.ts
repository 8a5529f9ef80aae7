// Texts of shared buttons, the status bar, the about box, the splash and the empty workspace, in Spanish.
import type en from "../en/common";

const messages: Record<keyof typeof en, string> = {
  "common.cancel": "Cancelar",
  "common.confirm": "Confirmar",
  "common.close": "Cerrar",
  "common.save": "Guardar",
  "common.create": "Crear",
  "common.delete": "Eliminar",
  "common.remove": "Quitar",
  "common.refresh": "Actualizar",
  "common.copy": "Copiar",
  "common.copied": "Copiado",
  "common.edit": "Editar",
  "common.back": "Volver",
  "common.all": "Todos",
  "common.noneLower": "ninguno",
  "splash.tagline": "MONGODB · AGREGACIÓN · RENDIMIENTO",
  "splash.starting": "Iniciando…",
  "splash.ready": "Listo",
  "about.title": "Acerca de Mossgate",
  "about.version": "Versión",
  "about.description": "Cliente MongoDB rápido para DBA y desarrolladores: consultas, agregación, esquema, índices, rendimiento y un copiloto de IA con MCP.",
  "about.by": "Desarrollado por",
  "about.rights": "Todos los derechos reservados.",
  "about.builtWith": "Hecho con C++, GTK, WebKitGTK, React y TypeScript.",
  "status.disconnected": "Desconectado",
  "status.activeConnections": "{n} conexión activa|{n} conexiones activas",
  "status.language": "Idioma",
  "status.about": "Acerca de",
  "status.copilot": "Copiloto",
  "status.copilotTip": "Copiloto y MCP (Ctrl+I)",
  "app.selectTitle": "Selecciona una colección",
  "app.selectBody": "Elige una base de datos o una colección en la barra lateral para empezar.",
};

export default messages;
