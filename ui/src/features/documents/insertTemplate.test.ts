import { describe, expect, it } from "vitest";

import { INSERT_CARET, INSERT_TEXT, insertedText } from "./insertTemplate";

/** The template with `typed` on its blank line, as the editor holds it. */
const inTemplate = (typed: string) => INSERT_TEXT.slice(0, INSERT_CARET) + typed + INSERT_TEXT.slice(INSERT_CARET);

describe("the text the insert dialog sends", () => {
  it.each([
    ["a document typed on the blank line", inTemplate('{name: "x"}'), ' \n  {name: "x"}\n '],
    ["an array of documents", inTemplate("[{a: 1}, {a: 2}]"), " \n  [{a: 1}, {a: 2}]\n "],
    ["a document over several lines", inTemplate("{\n    a: 1\n  }"), " \n  {\n    a: 1\n  }\n "],
    ["after a comment", "{ // new\n  {a: 1}\n}\n", "  // new\n  {a: 1}\n \n"],
    ["a pasted array in blank braces", "  {[{a: 1}]}  ", "   [{a: 1}]   "],
  ])("%s: the braces around it become blanks", (_name, text, sent) => {
    expect(insertedText(text)).toBe(sent);
    // Every character keeps its place, so a line and column still point into the editor.
    expect(sent).toHaveLength(text.length);
  });

  it.each([
    ["fields typed on the blank line", inTemplate('name: "x", n: 2')],
    ["the template untouched", INSERT_TEXT],
    ["a document typed over everything", "{a: {b: 1}}"],
    ["an array typed over everything", "[{a: 1}, {b: 2}]"],
    ["a member named by a quoted key", '{ "{": 1 }'],
    ["text after the closing brace", "{ {a: 1} } x"],
    ["an empty text", ""],
  ])("%s: sent unchanged", (_name, text) => {
    expect(insertedText(text)).toBe(text);
  });
});
