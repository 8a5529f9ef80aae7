// Texts of typed confirmations, in English.
const messages = {
  "challenge.db": "Type the name of the database that will be deleted:",
  "challenge.coll": "Type the name of the collection that will be deleted:",
  "challenge.index": "Type the name of the index that will be deleted:",
  "challenge.count": "How many documents will be deleted? Type the exact number:",
  "challenge.math": "To confirm, what is {a} + {b}?",
};

export default messages;
