import { act, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useRef } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { installFakeBridge } from "../../api/fakeBridge";
import { escapeMarkdown, fenceLabel, GROUP_ROWS, Markdown } from "./markdown";
import { setFollowing } from "./scrollPlace";
import { ReplyScroller } from "./useReplyWindow";

const renderReply = (text: string) => render(<Markdown text={text} copyTitle="Copy reply" />).container;

describe("reply rendering", () => {
  it("shows raw HTML, images and unsafe links as inert text", () => {
    const fake = installFakeBridge();
    const box = renderReply(
      [
        "<script>window.hacked = 1</script>",
        "",
        "<img src=x onerror=alert(1)>",
        "",
        "[run me](javascript:alert(1)) and [data](data:text/html;base64,PHNjcmlwdD4=) and [file](file:///etc/passwd)",
        "",
        "![tracker](https://example.com/pixel.png)",
        "",
        '<a href="javascript:alert(2)">raw link</a> <iframe src="https://example.com"></iframe>',
      ].join("\n"),
    );
    expect(box.querySelector("script, img, iframe, object, embed, style")).toBeNull();
    for (const a of box.querySelectorAll("a")) expect(a.getAttribute("href")).toMatch(/^https:\/\//);
    expect(box.querySelectorAll("[onerror], [onclick], [onload]")).toHaveLength(0);
    expect(box.textContent).toContain("<script>window.hacked = 1</script>");
    expect(box.textContent).toContain("<img src=x onerror=alert(1)>");
    expect(box.textContent).toContain("[run me](javascript:alert(1))");
    expect((window as { hacked?: number }).hacked).toBeUndefined();
    expect(fake.calls).toEqual([]);
  });

  it("reads only its own subset: links, tables, quotes, rules, entities and deep headings stay as written", () => {
    const fake = installFakeBridge();
    const lines = [
      "See [the docs](https://example.com/docs) or <https://example.org>.",
      "[ref]: https://example.com/ref",
      "| a | b |\n| - | - |\n| 1 | 2 |",
      "> quoted",
      "---",
      "Tom &amp; Jerry ~~old~~",
      "##### five",
      "    indented",
    ];
    const box = renderReply(lines.join("\n\n"));
    expect(box.querySelector("a, table, blockquote, hr, s, del, h5, h6, pre")).toBeNull();
    for (const line of lines) expect(box.textContent).toContain(line.replace(/\n/g, "").replace(/^ +/, ""));
    expect(fake.calls).toEqual([]);
  });

  it("renders headings, lists, emphasis, inline code and labelled code blocks", () => {
    const box = renderReply(
      "# Title\r\n\n### Small\n\n- one\n- **two**\n\n1. first\n2. _second_\n\nline a\nline b `code`\n\n```js\ndb.orders.find()\n```\n",
    );
    expect(box.querySelector("h1")).toHaveTextContent("Title");
    expect(box.querySelector("h3")).toHaveTextContent("Small");
    expect([...box.querySelectorAll("ul > li")].map((li) => li.textContent)).toEqual(["one", "two"]);
    expect(box.querySelector("ul strong")).toHaveTextContent("two");
    expect([...box.querySelectorAll("ol > li")].map((li) => li.textContent)).toEqual(["first", "second"]);
    expect(box.querySelector("ol em")).toHaveTextContent("second");
    expect(box.querySelector("p br")).not.toBeNull();
    expect(box.querySelector("p code")).toHaveTextContent("code");
    expect(box.querySelectorAll(".copilot-code")).toHaveLength(1);
    expect(box.querySelector(".copilot-code-label")).toHaveTextContent("JS");
    expect(box.querySelector(".copilot-code pre")).toHaveTextContent("db.orders.find()");
  });

  it("keeps the code block of an unclosed fence to the end of the text", () => {
    const box = renderReply("```\nfirst\nsecond");
    expect(box.querySelector(".copilot-code pre")?.textContent).toBe("first\nsecond");
    expect(box.querySelector(".copilot-code-label")?.textContent).toBe("");
  });

  it.each([
    ["- a\n12", "<ul><li>a</li></ul>", "<p>12</p>"],
    ["x\n#", "<p>x<br>#</p>", null],
    ["```\ncode\n``", '<code class="copilot-code-row" data-row="0">code\n``</code>', null],
    ["**bold*", "<p>*<em>bold</em></p>", null],
  ])("shows the open end of %j as it reads when the text ends there", (text, first, second) => {
    const rows = [...renderReply(text).querySelectorAll(".copilot-md-row")].map((row) => row.innerHTML);
    expect(rows[0]).toContain(first);
    expect(rows[1] ?? null).toBe(second);
  });

  it("copies a long code block whole, its lines and its rows joined as they came", async () => {
    const fake = installFakeBridge();
    fake.on("plugin:clipboard-manager|write_text", () => null);
    const code = [...Array.from({ length: 150 }, (_, i) => `line ${i}`), "x".repeat(9_000), "end"].join("\n");
    const box = renderReply(`\`\`\`js\n${code}\n\`\`\`\nafter`);
    expect(box.querySelectorAll(".copilot-code-row").length).toBeGreaterThan(2);
    expect(box.querySelectorAll(".copilot-code, .copilot-code pre, .copilot-code-label")).toHaveLength(3);
    await userEvent.click(within(box).getByRole("button", { name: "Copy reply" }));
    expect(fake.callsOf("plugin:clipboard-manager|write_text")).toEqual([{ text: code }]);
  });

  it.each([
    ["js", "JS"],
    ["mongo_sh extra", "MONGO_SH"],
    ["", ""],
    ["{.x}", ""],
  ])("labels a fence with info %j as %j", (info, label) => {
    expect(fenceLabel(info)).toBe(label);
  });

  it("escapes a text so that Markdown shows it as it is", () => {
    const text = "**bold** _x_ `c` [a](javascript:b) <b> # 1. - |";
    const box = renderReply(escapeMarkdown(text));
    expect(box.textContent).toBe(text);
    expect(box.querySelector("strong, em, code, a")).toBeNull();
  });
});

/** The element tree of a reply shown whole. */
const whole = (text: string) => {
  const box = renderReply(text);
  const html = box.innerHTML;
  box.remove();
  return html;
};

describe("a reply that streams", () => {
  const samples = [
    "# Title\n\nFirst paragraph\nstill the same.\n\nSecond one with `code`.\n",
    "1. one\n2. two\n\n3. three after a blank\n\nAfter the list.\n- a\n\n  continued item\n\nend",
    "Before\n\n```js\nconst a = 1;\n\nconst b = 2;\n```\n\nAfter the fence\n\n~~~\n```\nnot closed by backticks\n~~~\ntail",
    "Text\r\n\r\n**bold**\r\n\r\n* x\r\n* y\r\n",
    "para\n\n    indented line after a blank\n\n#### four\n\n##### five stays text",
  ];

  it.each(samples.map((text) => [JSON.stringify(text).slice(0, 40), text]))(
    "grown piece by piece reads as when it comes whole: %s",
    (_, text) => {
      const expected = whole(text);
      for (const size of [1, 3, 7]) {
        const { container, rerender } = render(<Markdown text="" copyTitle="Copy reply" />);
        for (let end = size; end < text.length + size; end += size) {
          rerender(<Markdown text={text.slice(0, end)} copyTitle="Copy reply" />);
        }
        expect(container.innerHTML).toBe(expected);
        container.remove();
      }
    },
  );

  it("keeps the elements of finished blocks while the last one grows, and starts over for another text", () => {
    const { container, rerender } = render(<Markdown text={"First block.\n\nSecond"} copyTitle="Copy reply" />);
    const first = container.querySelector("p");
    rerender(<Markdown text={"First block.\n\nSecond grows\n\nThird"} copyTitle="Copy reply" />);
    expect(container.querySelector("p")).toBe(first);
    expect([...container.querySelectorAll("p")].map((p) => p.textContent)).toEqual([
      "First block.",
      "Second grows",
      "Third",
    ]);
    rerender(<Markdown text={"Other\n\n- item"} copyTitle="Copy reply" />);
    expect(container.innerHTML).toBe(whole("Other\n\n- item"));
  });
});

describe("a long reply that streams", () => {
  it("changes only its last rows in the page, whatever came before", async () => {
    const words = Array.from({ length: 6000 }, (_, i) => `w${i}`).join(" ");
    const text = `${words}\n\n\`\`\`\n${words.replace(/ /g, "\n")}\n\`\`\`\n\n${words}`;
    const { container, rerender } = render(<Markdown text="" copyTitle="Copy reply" />);
    let shown = 0;
    for (let end = 5000; shown < text.length; end += 5000) {
      shown = Math.min(end, text.length);
      const rows = [...container.querySelectorAll(".copilot-md-row")];
      const changed = new Set<Node>();
      const observer = new MutationObserver((records) => records.forEach((record) => changed.add(record.target)));
      observer.observe(container, { subtree: true, childList: true, characterData: true, attributes: true });
      rerender(<Markdown text={text.slice(0, shown)} copyTitle="Copy reply" />);
      await Promise.resolve();
      observer.disconnect();
      // Every change is inside one of the last two rows shown before, or in their groups, or new.
      const untouched = rows.slice(0, -2);
      for (const target of changed) expect(untouched.some((row) => row.contains(target))).toBe(false);
    }
    expect(container.querySelectorAll(".copilot-md-row").length).toBeGreaterThan(20);
    // The code block, longer than a group of rows, is one box with one scroll, its rows in order.
    const blocks = container.querySelectorAll(".copilot-code");
    expect(blocks).toHaveLength(1);
    expect(blocks[0]!.querySelectorAll("pre")).toHaveLength(1);
    expect(blocks[0]!.querySelectorAll(".copilot-code-row").length).toBeGreaterThan(64);
    expect(blocks[0]!.querySelector("pre")!.textContent!.replace(/\s/g, "")).toBe(words.replace(/ /g, ""));
    expect(container.querySelector(".copilot-md")?.textContent?.replace(/\s/g, "")).toBe(text.replace(/[\s`]/g, ""));
    expect(container.innerHTML).toBe(whole(text));
  });
});

describe("a long reply in the box it scrolls in", () => {
  /**
   * The page as far as the reply uses it: a box with a view 600 px high whose
   * scroll moves the reply, groups laid out 500 px high each, and a
   * ResizeObserver that reports the observed elements at each `layout()`.
   */
  const GROUP_HEIGHT = 500;
  /**
   * The i-th numbered word, all of one length: the made-up layout gives parts
   * of as many rows one height, and the page estimates a part never laid out
   * by what it holds.
   */
  const word = (i: number) => `w${String(i).padStart(5, "0")}`;
  /** The groups' heights; 500 px each unless a test says otherwise. */
  let groupHeight = (_at: number) => GROUP_HEIGHT;
  let observers: { callback: ResizeObserverCallback; targets: Set<Element> }[] = [];
  class PageResizeObserver {
    private readonly own: { callback: ResizeObserverCallback; targets: Set<Element> };
    constructor(callback: ResizeObserverCallback) {
      this.own = { callback, targets: new Set() };
      observers.push(this.own);
    }
    observe(target: Element) {
      this.own.targets.add(target);
    }
    unobserve(target: Element) {
      this.own.targets.delete(target);
    }
    disconnect() {
      this.own.targets.clear();
    }
  }
  /** A code block's rows are this high each unless a test says otherwise; a group that starts a code block is as high as the block's box. */
  const CODE_ROW_HEIGHT = 300;
  let rowHeight = (_at: number) => CODE_ROW_HEIGHT;
  const heightOf = (element: Element): number => {
    const block = element.querySelector("pre");
    if (element.classList.contains("copilot-md-group")) {
      return block === null ? groupHeight(Number((element as HTMLElement).dataset["at"])) : heightOf(block);
    }
    if (element.tagName === "PRE") return [...element.children].reduce((sum, child) => sum + heightOf(child), 0);
    if (element.classList.contains("copilot-code-row"))
      return rowHeight(Number((element as HTMLElement).dataset["row"]));
    if (element.classList.contains("copilot-md-space") || element.classList.contains("copilot-code-space")) {
      return parseFloat((element as HTMLElement).style.height);
    }
    return element.classList.contains("copilot-md") ? 0 : 600;
  };
  /**
   * Where an element of the reply starts: the reply's top, moved by the box's
   * scroll, and what is before it; inside a code block, where the block starts
   * (first in its group) and the rows before it.
   */
  const topOf = (element: Element): number => {
    const inBlock = element.parentElement?.tagName === "PRE";
    let top = inBlock ? topOf(element.closest(".copilot-md-group")!) : -box.scrollTop;
    for (let before = element.previousElementSibling; before !== null; before = before.previousElementSibling) {
      top += heightOf(before);
    }
    return top;
  };
  const layout = () =>
    act(() => {
      for (const { callback, targets } of observers) {
        const entries = [...targets].map((target) => {
          const size = { blockSize: heightOf(target), inlineSize: 400 };
          return { target, contentRect: { width: 400 }, borderBoxSize: [size] } as unknown as ResizeObserverEntry;
        });
        if (entries.length > 0) callback(entries, {} as ResizeObserver);
      }
    });

  /** The box scrolled to `top`, the page told of it, and the new parts laid out. */
  const scrollBox = async (top: number) => {
    box.scrollTop = top;
    await act(async () => {
      box.dispatchEvent(new Event("scroll"));
    });
    layout();
  };

  /** The rows put into `container` from now on, by number, until `stop`. */
  const watchRowsPut = (container: HTMLElement) => {
    const rows = new Set<string>();
    const watch = new MutationObserver((records) => {
      for (const record of records)
        record.addedNodes.forEach((node) => {
          if (node instanceof HTMLElement)
            for (const row of [node, ...node.querySelectorAll<HTMLElement>("[data-row]")])
              if (row.dataset["row"] !== undefined) rows.add(row.dataset["row"]);
        });
    });
    watch.observe(container, { childList: true, subtree: true });
    return { rows, stop: () => watch.disconnect() };
  };
  /** The height of the reply in `container`, as the page lays it out. */
  const pageHeightOf = (container: HTMLElement) =>
    [...container.querySelectorAll(".copilot-md > *")].reduce((sum, child) => sum + heightOf(child), 0);

  let box: HTMLDivElement;
  function Scrolled({ text }: { text: string }) {
    const ref = useRef<HTMLDivElement>(null);
    return (
      <div ref={ref} data-testid="box">
        <ReplyScroller.Provider value={ref}>
          <Markdown text={text} copyTitle="Copy reply" />
        </ReplyScroller.Provider>
      </div>
    );
  }

  beforeEach(() => {
    observers = [];
    vi.stubGlobal("ResizeObserver", PageResizeObserver);
    const rect = (top: number, height: number) => ({ top, bottom: top + height, height }) as DOMRect;
    // The box's view is 600 px high; what it scrolls is the reply.
    const reply = () =>
      [...(box.querySelector(".copilot-md")?.children ?? [])].reduce((sum, c) => sum + heightOf(c), 0);
    vi.spyOn(Element.prototype, "getBoundingClientRect").mockImplementation(function (this: Element) {
      if (this === box) return rect(0, 600);
      // The reply starts at the box's top; the box's scroll moves it up.
      if (this.classList.contains("copilot-md")) return rect(-box.scrollTop, reply());
      if (this.tagName === "PRE") return rect(topOf(this.closest(".copilot-md-group")!), heightOf(this));
      return rect(topOf(this), heightOf(this));
    });
    vi.spyOn(Element.prototype, "scrollHeight", "get").mockImplementation(function (this: Element) {
      return this === box ? Math.max(600, reply()) : 0;
    });
    vi.spyOn(Element.prototype, "clientHeight", "get").mockImplementation(function (this: Element) {
      return this === box ? 600 : 0;
    });
  });
  afterEach(() => {
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
    groupHeight = () => GROUP_HEIGHT;
    rowHeight = () => CODE_ROW_HEIGHT;
  });

  it("keeps only the groups near the view in the page as it grows, and the rest's height as blank space", async () => {
    // 200 groups of paragraphs, one numbered word each.
    const text = Array.from({ length: 200 * GROUP_ROWS }, (_, i) => word(i)).join("\n\n");
    const { container, rerender } = render(<Scrolled text="" />);
    box = screen.getByTestId("box") as HTMLDivElement;
    box.scrollTop = 0;
    const groups = () => [...container.querySelectorAll<HTMLElement>(".copilot-md-group")];
    const blank = () =>
      [...container.querySelectorAll<HTMLElement>(".copilot-md-space")].reduce(
        (sum, space) => sum + parseFloat(space.style.height),
        0,
      );
    let most = 0;
    // Streamed in twenty pieces, each of several screens.
    const step = Math.ceil(text.length / 20);
    for (let end = step; end < text.length + step; end += step) {
      rerender(<Scrolled text={text.slice(0, end)} />);
      layout();
      // The view follows the end, as the panel makes it.
      await scrollBox(Math.max(0, (groups().length + blank() / GROUP_HEIGHT) * GROUP_HEIGHT - 600));
      most = Math.max(most, groups().length);
    }
    // 600 px of view and 600 px above and below it: at most 5 groups of 500 px.
    expect(most).toBeLessThanOrEqual(5);
    expect(groups().at(-1)!.textContent).toContain(word(200 * GROUP_ROWS - 1));
    // The page is as high as all 200 groups.
    expect(groups().length * GROUP_HEIGHT + blank()).toBe(200 * GROUP_HEIGHT);

    // Scrolled to the middle, the groups there are in the page, whole.
    await scrollBox(100 * GROUP_HEIGHT);
    const shown = groups().map((group) => Number(group.dataset["at"]));
    expect(shown).toContain(100 * GROUP_ROWS);
    expect(shown.length).toBeLessThanOrEqual(5);
    const middle = groups().find((group) => group.dataset["at"] === String(100 * GROUP_ROWS))!;
    expect(middle.textContent).toBe(Array.from({ length: GROUP_ROWS }, (_, i) => word(100 * GROUP_ROWS + i)).join(""));
    expect(groups().length * GROUP_HEIGHT + blank()).toBe(200 * GROUP_HEIGHT);
  });

  /**
   * An empty reply at the top of its box, and the text of 4,000 paragraphs
   * of one line, 60 px each (a group is as high as its rows), to come.
   */
  function renderOneLineParagraphs() {
    const ROW = 60;
    groupHeight = () => GROUP_ROWS * ROW;
    const text = Array.from({ length: 4000 }, (_, i) => word(i)).join("\n\n");
    const { container, rerender } = render(<Scrolled text="" />);
    box = screen.getByTestId("box") as HTMLDivElement;
    box.scrollTop = 0;
    return { ROW, text, container, rerender };
  }

  it("puts in the page only the rows near the end when a piece of many screens comes while the view follows it", async () => {
    const { text, container, rerender } = renderOneLineParagraphs();
    const { rows: rowsPut, stop } = watchRowsPut(container);
    const pageHeight = () => pageHeightOf(container);
    // Ten pieces of 400 rows, some 40 screens each; after each the page lays
    // itself out and the view goes to the end, as the panel makes it.
    let most = 0;
    for (let piece = 1; piece <= 10; piece++) {
      rowsPut.clear();
      rerender(<Scrolled text={text.slice(0, Math.ceil((text.length * piece) / 10))} />);
      for (let i = 0; i < 3; i++) {
        layout();
        await scrollBox(Math.max(0, pageHeight() - 600));
      }
      most = Math.max(most, rowsPut.size);
    }
    stop();
    // The view and 600 px above and below it hold 30 rows: the rows put in
    // are those near the end before the jump and after it, and a few more
    // that their groups take with them, not the 400 rows the piece brought.
    expect(most).toBeLessThanOrEqual(80);
    expect(container.querySelector(".copilot-md-group:last-of-type")!.textContent).toContain(word(3999));
  });

  it("puts in the page only the rows the view will show at the end when a piece of many screens comes while the view follows it", async () => {
    const { ROW, text, container, rerender } = renderOneLineParagraphs();
    layout();
    // The panel says the view follows the end.
    act(() => setFollowing(box, true));
    const { rows: rowsPut, stop } = watchRowsPut(container);
    const pageHeight = () => pageHeightOf(container);
    let most = 0;
    for (let piece = 1; piece <= 10; piece++) {
      rowsPut.clear();
      const end = Math.ceil((text.length * piece) / 10);
      rerender(<Scrolled text={text.slice(0, end)} />);
      await act(async () => {
        await new Promise((resolve) => setTimeout(resolve, 0));
      });
      // Before the view has moved, the rows at the new end are in the page already.
      const last = text
        .slice(0, end)
        .match(/w\d{5}/g)!
        .at(-1)!;
      expect(container.querySelector(".copilot-md")!.textContent).toContain(last);
      for (let i = 0; i < 3; i++) {
        layout();
        await scrollBox(Math.max(0, pageHeight() - 600));
      }
      most = Math.max(most, rowsPut.size);
    }
    stop();
    // The view and the 200 px kept above it hold 14 rows; their groups take
    // a few more with them. None of the rows near where the view was before
    // the piece came are put in (without the following, up to 80 were).
    expect(most).toBeLessThanOrEqual(3 * GROUP_ROWS);
    // Scrolled up by the user, the view stops following: the groups there come in with the full margins.
    act(() => setFollowing(box, false));
    await scrollBox(pageHeight() / 2);
    const shown = [...container.querySelectorAll<HTMLElement>(".copilot-md-group")].map((g) => Number(g.dataset["at"]));
    expect(shown.length).toBeGreaterThanOrEqual(3);
    expect(Math.min(...shown) * ROW).toBeLessThan(pageHeight() / 2);
  });

  it("estimates the groups never laid out by what they hold, so that a view sent to the end puts in only the groups there", async () => {
    // The reply's first groups hold a word a row (the start of an answer);
    // the rest hold a long paragraph a row, and are laid out eleven times as
    // high. The page first lays out the groups at its top.
    const SHORT = 4;
    const paragraph = (i: number) => Array.from({ length: 80 }, (_, k) => word(i * 80 + k)).join(" ");
    const text = Array.from({ length: 40 * GROUP_ROWS }, (_, i) =>
      i < SHORT * GROUP_ROWS ? word(i) : paragraph(i),
    ).join("\n\n");
    groupHeight = (at) => (at < SHORT * GROUP_ROWS ? 50 : 550);
    const truth = SHORT * 50 + (40 - SHORT) * 550;
    const { container } = render(<Scrolled text={text} />);
    box = screen.getByTestId("box") as HTMLDivElement;
    box.scrollTop = 0;
    layout();
    layout();
    const groups = () => [...container.querySelectorAll<HTMLElement>(".copilot-md-group")];
    const pageHeight = () =>
      [...container.querySelectorAll(".copilot-md > *")].reduce((sum, child) => sum + heightOf(child), 0);
    // The groups never laid out count about as high as they will be (as high
    // as the first ones, the page would be a tenth of its height).
    expect(groups().length).toBeLessThan(40);
    expect(Math.abs(pageHeight() - truth) / truth).toBeLessThan(0.05);
    // Sent to the end, the page puts in the groups that meet the view and
    // 600 px above it, as laid out: two or three groups, and one it rounds to.
    await scrollBox(pageHeight() - 600);
    const put = groups().map((group) => Number(group.dataset["at"]) / GROUP_ROWS);
    expect(put.at(-1)).toBe(39);
    expect(put.length).toBeLessThanOrEqual(4);
  });

  it("keeps what is in view in its place when groups above it take their measured height", async () => {
    // An opened chat's reply, whole at once: groups of 500 and 1200 px.
    groupHeight = (at) => ((at / GROUP_ROWS) % 3 === 0 ? 1200 : 500);
    const text = Array.from({ length: 60 * GROUP_ROWS }, (_, i) => word(i)).join("\n\n");
    const { container } = render(<Scrolled text={text} />);
    box = screen.getByTestId("box") as HTMLDivElement;
    box.scrollTop = 0;
    layout();
    const pageHeight = () =>
      [...container.querySelectorAll(".copilot-md > *")].reduce((sum, child) => sum + heightOf(child), 0);
    // At the end, as the panel opens it.
    for (let i = 0; i < 3; i++) {
      await scrollBox(pageHeight() - 600);
    }
    // The user scrolls up into groups never laid out: the group at the view's
    // bottom stays where it was on screen while those above it come in.
    box.scrollTop -= 1_500;
    const groups = [...container.querySelectorAll<HTMLElement>(".copilot-md-group")];
    const anchor = groups.filter((group) => topOf(group) < 600).at(-1)!;
    expect(topOf(anchor) + heightOf(anchor)).toBeGreaterThan(0);
    const place = topOf(anchor);
    await act(async () => {
      box.dispatchEvent(new Event("scroll"));
    });
    // Groups came in above it, laid out at heights other than their estimate.
    expect(container.querySelector<HTMLElement>(".copilot-md-group")!.dataset["at"]).not.toBe(groups[0]!.dataset["at"]);
    layout();
    expect(anchor.isConnected).toBe(true);
    expect(topOf(anchor)).toBe(place);
  });
  it.each([
    // [the parts, the first parts' height, which sets the estimate, and the height of the parts after them]
    ["groups that grow", 300, 1200],
    ["groups that shrink", 1200, 300],
    ["a code block's rows that grow", 300, 1200],
    ["a code block's rows that shrink", 1200, 300],
  ])(
    "scrolled into %s as they first come into the page, keeps the part whose place was in view where it was",
    async (parts, first, rest) => {
      const rows = parts.includes("code");
      // 60 parts: groups of paragraphs, or rows of 64 lines of one block.
      const perPart = rows ? 64 : GROUP_ROWS;
      const words = Array.from({ length: 60 * perPart }, (_, i) => word(i));
      const text = rows ? `\`\`\`js\n${words.join("\n")}\n\`\`\`` : words.join("\n\n");
      if (rows) rowHeight = (at) => (at < 4 ? first : rest);
      else groupHeight = (at) => (at < 4 * GROUP_ROWS ? first : rest);
      const { container } = render(<Scrolled text={text} />);
      box = screen.getByTestId("box") as HTMLDivElement;
      box.scrollTop = 0;
      /** The page lays itself out until it holds still. */
      const settle = () => {
        for (let round = 0, before = ""; round < 20 && before !== container.innerHTML; round++) {
          before = container.innerHTML;
          layout();
        }
      };
      // The first parts set the estimate: the parts after them take another
      // height when they first come into the page.
      settle();
      const part = (index: number) =>
        container.querySelector<HTMLElement>(
          rows ? `.copilot-code-row[data-row="${index}"]` : `.copilot-md-group[data-at="${index * GROUP_ROWS}"]`,
        );
      expect(part(30)).toBeNull();
      // The view's top goes into part 30's blank space, 100 px above part
      // 31's. Parts 30 and 31, and more with them, come in at once: each that
      // takes its height moves the ones after it across the view's top. Then
      // more come in above them.
      await scrollBox(31 * first - 100);
      settle();
      expect(part(30)).not.toBeNull();
      const placed = part(31);
      expect(placed === null ? "out of the page" : topOf(placed)).toBe(100);
    },
  );
  it("keeps only the rows of a long code block near the view in the page as it streams, and shows each scrolled to", async () => {
    const fake = installFakeBridge();
    fake.on("plugin:clipboard-manager|write_text", () => null);
    // One block of 200 rows of 64 lines, one numbered word a line.
    const code = Array.from({ length: 200 * 64 }, (_, i) => word(i)).join("\n");
    const text = `\`\`\`js\n${code}\n\`\`\``;
    const { container, rerender } = render(<Scrolled text="" />);
    box = screen.getByTestId("box") as HTMLDivElement;
    box.scrollTop = 0;
    const rows = () => [...container.querySelectorAll<HTMLElement>(".copilot-code-row")];
    const pre = () => container.querySelector("pre")!;
    let most = 0;
    for (let end = 5_000; end < text.length + 5_000; end += 5_000) {
      rerender(<Scrolled text={text.slice(0, end)} />);
      layout();
      // The view follows the end, as the panel makes it.
      await scrollBox(Math.max(0, heightOf(pre()) - 600));
      most = Math.max(most, rows().length);
    }
    // 600 px of view and 600 px above and below it: about 1800 px of rows 300 px high.
    expect(most).toBeLessThanOrEqual(8);
    expect(rows().at(-1)!.textContent).toContain(word(12799));
    // The block is as high as all its rows; it is one box with one sideways scroll.
    expect(heightOf(pre())).toBe(200 * CODE_ROW_HEIGHT);
    expect(container.querySelectorAll(".copilot-code, .copilot-code pre")).toHaveLength(2);

    // Scrolled through from its top, a view a step, every line is shown once, in order.
    const seen = new Map<number, string>();
    for (let top = 0; top <= heightOf(pre()) - 600; top += 600) {
      await scrollBox(top);
      for (const row of rows()) seen.set(Number(row.dataset["row"]), row.textContent ?? "");
      expect(rows().length).toBeLessThanOrEqual(8);
    }
    const read = [...seen].sort((a, b) => a[0] - b[0]).map((entry) => entry[1]);
    expect(read.join("\n")).toBe(code);

    // Copied, the block is whole, though only a few of its rows are in the page.
    await userEvent.click(within(container.querySelector<HTMLElement>(".copilot-code")!).getByRole("button"));
    expect(fake.callsOf("plugin:clipboard-manager|write_text")).toEqual([{ text: code }]);
  });
});
