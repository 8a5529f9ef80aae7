// The interface's texts in every language, read from its own dictionaries,
// so that the walk finds controls by what the user reads in any language.
import { dirname, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const ui = resolve(dirname(fileURLToPath(import.meta.url)), "../../ui");

/** Resolves to { lang -> { dictionary -> { key -> text } } } over every dictionary of the interface. */
export async function loadTexts() {
  const vite = await import(pathToFileURL(resolve(ui, "node_modules/vite/dist/node/index.js")).href);
  const server = await vite.createServer({
    root: ui,
    configFile: false,
    logLevel: "silent",
    server: { middlewareMode: true, hmr: false, watch: null },
    appType: "custom",
    optimizeDeps: { noDiscovery: true, include: [] },
  });
  try {
    const { allDictionaries } = await server.ssrLoadModule("/src/app/allDictionaries.ts");
    const texts = {};
    for (const [name, dictionary] of Object.entries(allDictionaries)) {
      for (const [lang, messages] of Object.entries(dictionary)) (texts[lang] ??= {})[name] = messages;
    }
    return texts;
  } finally {
    await server.close();
  }
}
