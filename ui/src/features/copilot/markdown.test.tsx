import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it } from "vitest";

import { installFakeBridge } from "../../api/fakeBridge";
import { escapeMarkdown, fenceLabel, Markdown } from "./markdown";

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

  it("opens http, https and mailto links with the desktop opener", async () => {
    const fake = installFakeBridge();
    fake.on("plugin:opener|open_url", () => null);
    renderReply("See [the docs](https://example.com/docs), [a page](http://example.org) or [mail](mailto:a@b.c).");
    const links = screen.getAllByRole("link");
    expect(links.map((a) => a.getAttribute("href"))).toEqual([
      "https://example.com/docs",
      "http://example.org",
      "mailto:a@b.c",
    ]);
    await userEvent.click(links[0]!);
    expect(fake.callsOf("plugin:opener|open_url")).toEqual([{ url: "https://example.com/docs" }]);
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
