// Texts of typed confirmations, in Spanish.
import type en from "../en/challenges";

const messages: Record<keyof typeof en, string> = {
  "challenge.db": "Escribe el nombre de la base de datos que se eliminará:",
  "challenge.coll": "Escribe el nombre de la colección que se eliminará:",
  "challenge.index": "Escribe el nombre del índice que se eliminará:",
  "challenge.count": "¿Cuántos documentos se eliminarán? Escribe el número exacto:",
  "challenge.math": "Para confirmar, ¿cuánto es {a} + {b}?",
};

export default messages;
