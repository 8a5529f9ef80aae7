// What the import rules look at: every module a file imports or re-exports
// by a relative path (import, export ... from, import()), resolved against
// the file's folder. Package imports are outside the interface's folders.
import path from "node:path";

/** Visitors that call `onImport(sourceNode, resolvedPath)` for each relative import of `file`. */
export function relativeImports(file, onImport) {
  const check = (node) => {
    const source = node.source;
    if (source == null || source.type !== "Literal" || typeof source.value !== "string") return;
    if (!source.value.startsWith(".")) return;
    onImport(source, path.resolve(path.dirname(file), source.value));
  };
  return {
    ImportDeclaration: check,
    ExportNamedDeclaration: check,
    ExportAllDeclaration: check,
    ImportExpression: check,
  };
}
