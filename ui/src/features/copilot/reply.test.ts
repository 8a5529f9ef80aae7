import { describe, expect, it } from "vitest";

import { classify, readSpans, ReplyDoc, SPAN_LIMIT } from "./reply";

/** What a doc shows: its rows without their change counters, and the preview of the open end. */
function shown(doc: ReplyDoc) {
  return {
    rows: doc.rows.map(({ rev: _rev, block, ...row }) => ({ ...row, blockRows: block?.length ?? 0 })),
    preview: doc.preview(),
  };
}

function streamed(text: string, cuts: (length: number) => number[]): ReplyDoc {
  const doc = new ReplyDoc();
  let at = 0;
  for (const cut of [...cuts(text.length), text.length]) {
    doc.append(text.slice(at, cut));
    at = cut;
  }
  return doc;
}

const every = (size: number) => (length: number) =>
  Array.from({ length: Math.ceil(length / size) }, (_, i) => i * size).slice(1);

const long = (words: number, from = 0) => Array.from({ length: words }, (_, i) => `w${from + i}`).join(" ");

const texts: [string, string][] = [
  [
    "headings, lists, paragraphs",
    "# Title\n\n### Small\n\n- one\n- **two**\n\n1. first\n2. _second_\n\nline a\nline b `code`\n",
  ],
  ["fences", "Before\n\n```js\nconst a = 1;\n\nconst b = 2;\n```\n\nAfter\n\n  ``` mongo_sh extra\n``x\n  ```\ntail"],
  ["an unclosed fence", "```\nfirst\n  second"],
  ["CR LF pairs", "Text\r\n\r\n**bold**\r\n\r\n* x\r\n* y\r\nlone\rcarriage\r\n"],
  [
    "markers that close late or never",
    "a `b` **c** *d* _e_ `f\n**g* h\n***i*** snake_case_name _x_y\n\\*no\\* \\`x\\` back\\slash\n`",
  ],
  ["marks at the line's end", "end **b*\nx **\ny `"],
  ["deep and odd line starts", "##### five\n#nospace\n    indented\n1234567890. not a list\n3) three\n-\n#\n12"],
  ["a long paragraph on one line", `${long(3000)} **bold** ${long(500, 3000)}`],
  ["a long paragraph of many lines", Array.from({ length: 400 }, (_, i) => `line ${i} ${long(8, i * 8)}`).join("\n")],
  [
    "a long code block",
    `\`\`\`ts\n${Array.from({ length: 500 }, (_, i) => `const v${i} = ${i};`).join("\n")}\n\`\`\`\nafter`,
  ],
  ["a code line without spaces", `\`\`\`\n${"x".repeat(20_000)}\ny\n\`\`\``],
  ["a list of many items", Array.from({ length: 300 }, (_, i) => `${i + 1}. item ${long(12, i * 12)}`).join("\n")],
  ["a span longer than the limit", `\`${"c".repeat(SPAN_LIMIT + 5)}\` and *${"e".repeat(50)}*`],
  ["characters of two code units", "😀 **😀** `😀`\n- 😀"],
];

describe("a reply read as it streams", () => {
  it.each(texts)("reads %s the same whatever the pieces", (_, text) => {
    const whole = shown(ReplyDoc.of(text));
    const cuts: [string, (length: number) => number[]][] = [
      ["one character a piece", every(1)],
      ["three", every(3)],
      ["seven", every(7)],
      ["4093", every(4093)],
      ["uneven", (length) => [1, 2, 5, 11, 64, 200, 1000, 5000, 9000].filter((cut) => cut < length)],
    ];
    for (const [name, cut] of cuts) expect(shown(streamed(text, cut)), name).toEqual(whole);
  });

  it("never changes a row but the last two once more text comes", () => {
    const doc = new ReplyDoc();
    const text = `${long(4000)}\n\n\`\`\`\n${long(2000).replace(/ /g, "\n")}\n\`\`\`\n\n${Array.from({ length: 200 }, (_, i) => `- ${long(30, i)}`).join("\n")}`;
    let before: string[] = [];
    for (let at = 0; at < text.length; at += 97) {
      doc.append(text.slice(at, at + 97));
      const now = doc.rows.map((row) => JSON.stringify({ ...row, rev: 0, block: null }));
      const changed = before.flatMap((row, index) => (row === now[index] ? [] : [index]));
      expect(changed.every((index) => index >= before.length - 2)).toBe(true);
      before = now;
    }
    expect(doc.rows.length).toBeGreaterThan(10);
    // Every row holds a bounded share of the text, so a frame redraws a bounded amount.
    for (const row of doc.rows) expect(row.size).toBeLessThanOrEqual(8_192 + SPAN_LIMIT);
  });

  it("keeps the change counters of finished rows, and of rows only in order", () => {
    const doc = new ReplyDoc();
    doc.append(`${long(3000)}\n\nnext`);
    const revs = doc.rows.map((row) => row.rev);
    doc.append(" more");
    expect(doc.rows.slice(0, -1).map((row) => row.rev)).toEqual(revs.slice(0, -1));
    expect(doc.rows.at(-1)!.rev).toBeGreaterThan(revs.at(-1)!);
    const all = doc.rows.map((row) => row.rev);
    expect([...all].sort((a, b) => a - b)).toEqual(all);
  });

  it.each([
    ["#", true, { kind: "p", content: "#" }],
    ["#", false, null],
    ["  ", true, { kind: "blank" }],
    ["  ", false, null],
    ["12.", false, null],
    ["12. x", false, { kind: "li", ordered: true, number: 12, content: "x" }],
    ["* ", false, { kind: "li", ordered: false, number: 1, content: "" }],
    ["**b", false, { kind: "p", content: "**b" }],
    ["#### h", false, { kind: "h", level: 4, content: "h" }],
    [" ``", false, null],
    [" ```js", false, { kind: "fence", info: "js" }],
  ] as const)("reads the line start %j (at its end: %s) as %j", (head, atEnd, kind) => {
    expect(classify(head, atEnd, false)).toEqual(kind);
  });

  it("reads the first form that matches at each position, as far as is certain", () => {
    expect(readSpans("a **b** *c* `d` _e_", false, true).spans).toEqual([
      { t: "text", s: "a " },
      { t: "strong", s: "b" },
      { t: "text", s: " " },
      { t: "em", s: "c" },
      { t: "text", s: " " },
      { t: "code", s: "d" },
      { t: "text", s: " " },
      { t: "em", s: "e" },
    ]);
    expect(readSpans("x `open", false, false)).toMatchObject({ spans: [{ t: "text", s: "x " }], used: 2 });
    expect(readSpans("x `open", false, true).spans).toEqual([{ t: "text", s: "x `open" }]);
  });
});
