// Texts of typed confirmations, in Brazilian Portuguese.
import type en from "../en/challenges";

const messages: Record<keyof typeof en, string> = {
  "challenge.db": "Digite o nome do banco de dados que será excluído:",
  "challenge.coll": "Digite o nome da coleção que será excluída:",
  "challenge.index": "Digite o nome do índice que será excluído:",
  "challenge.count": "Quantos documentos serão excluídos? Digite o número exato:",
  "challenge.math": "Para confirmar, quanto é {a} + {b}?",
};

export default messages;
