import { act, fireEvent, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { setLanguage } from "../../i18n";
import type { Doc } from "../../lib/values";
import { DocumentTableView } from "./TableView";

/**
 * The test DOM lays nothing out: the table's scroller is given a size here
 * (600 x 300 px, so ten rows and, after the 84 px "#" column and the 250 px
 * "_id" one, a column and a half of 200 px are in view).
 */
beforeEach(() => {
  setLanguage("en");
  const size = (name: "clientWidth" | "clientHeight", px: number) =>
    vi.spyOn(HTMLElement.prototype, name, "get").mockImplementation(function (this: HTMLElement) {
      return this.classList.contains("doc-table-scroll") ? px : 0;
    });
  size("clientWidth", 600);
  size("clientHeight", 300);
});
afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

const KEYS = Array.from({ length: 40 }, (_, i) => `c${i}`);
const docs: Doc[] = Array.from({ length: 100 }, (_, row) => ({
  _id: row,
  ...Object.fromEntries(KEYS.map((key) => [key, `${key}@${row}`])),
}));

/** A rendered row's cells: the title of each value cell, in order. */
function cellTitles(row: Element): (string | null)[] {
  return [...row.querySelectorAll(".doc-table-cell:not(.doc-table-num)")].map((cell) => cell.getAttribute("title"));
}

function scroll(scroller: HTMLElement, left: number, top: number) {
  act(() => {
    scroller.scrollLeft = left;
    scroller.scrollTop = top;
    fireEvent.scroll(scroller);
  });
}

/** The positions of the rows in the page, first and last, and how many. */
function renderedRows(table: HTMLElement) {
  const rows = [...table.querySelectorAll(".doc-table-row")].map((r) => Number(r.getAttribute("data-index")));
  return { first: Math.min(...rows), last: Math.max(...rows), count: rows.length };
}

/**
 * A canvas whose text is 7 px a character, standing in for the browser's
 * measure of text, which the test DOM does not have.
 */
function measureSevenPxACharacter() {
  vi.stubGlobal(
    "OffscreenCanvas",
    class {
      getContext() {
        return { font: "10px sans-serif", measureText: (text: string) => ({ width: 7 * text.length }) };
      }
    },
  );
}

describe("the document table", () => {
  it("gives every column a header and holds in each row the cells of the columns in and near the view", async () => {
    render(<DocumentTableView docs={docs} actions={{}} />);
    const table = screen.getByTestId("doc-table");
    expect(
      within(table)
        .getAllByRole("columnheader")
        .map((head) => head.textContent),
    ).toEqual(["#", "_id", ...KEYS]);
    const first = table.querySelector('.doc-table-row[data-index="0"]')!;
    // In view: _id and c0 (and the start of c1); two more columns beyond.
    expect(cellTitles(first)).toEqual(["0", '"c0@0"', '"c1@0"', '"c2@0"', '"c3@0"']);
    expect(first.querySelector(".doc-table-skip")).toBeNull();

    // Scrolled to c20 (c20 to c22 in view) and down: the earlier columns keep their
    // place in the row's grid, and the cells are the right document's.
    const scroller = table.querySelector<HTMLElement>(".doc-table-scroll")!;
    const c20 = 84 + 250 + 20 * 200;
    scroll(scroller, c20, 50 * 30);
    const row = table.querySelector('.doc-table-row[data-index="55"]')!;
    expect(cellTitles(row)).toEqual(["c18", "c19", "c20", "c21", "c22", "c23", "c24"].map((key) => `"${key}@55"`));
    expect((row.querySelector(".doc-table-skip") as HTMLElement).style.gridColumn).toBe("span 19");
    expect(row.querySelector(".doc-table-num")).toHaveTextContent("56");
    // Only the rows near the view are in the page, once the scroll has ended.
    await act(() => new Promise((resolve) => setTimeout(resolve, 300)));
    const rows = [...table.querySelectorAll(".doc-table-row")].map((r) => Number(r.getAttribute("data-index")));
    expect(Math.min(...rows)).toBe(50 - 12);
    expect(Math.max(...rows)).toBeLessThanOrEqual(50 + 10 + 12);
  });

  it("opens the detail of a container cell in a far column", () => {
    const wide = docs.map((doc) => ({ ...doc, c30: { size: 1, name: "x" } }));
    render(<DocumentTableView docs={wide} actions={{}} />);
    const table = screen.getByTestId("doc-table");
    expect(within(table).queryByRole("button", { name: "{ 2 fields }" })).toBeNull();
    scroll(table.querySelector<HTMLElement>(".doc-table-scroll")!, 84 + 250 + 30 * 200, 0);
    fireEvent.click(within(table).getAllByRole("button", { name: "{ 2 fields }" })[1]!);
    const detail = screen.getByTestId("cell-detail");
    expect(detail).toHaveTextContent("row 2 › c30");
    expect(detail).toHaveTextContent('size: 1, name: "x"');
  });

  it("holds a row's actions only under the pointer or the focus, and reaches them by keyboard through the row's number", async () => {
    const onEdit = vi.fn();
    const onDelete = vi.fn();
    const user = userEvent.setup();
    render(<DocumentTableView docs={docs} actions={{ onEdit, onClone: vi.fn(), onDelete }} />);
    const table = screen.getByTestId("doc-table");
    const row = (index: number) => table.querySelector<HTMLElement>(`.doc-table-row[data-index="${index}"]`)!;
    const named = (index: number) =>
      within(row(index))
        .queryAllByRole("button")
        .map((button) => button.getAttribute("aria-label"));
    expect(table.querySelectorAll("button")).toHaveLength(0);

    fireEvent.pointerEnter(row(3));
    expect(named(3)).toEqual(["Edit", "Clone", "Delete"]);
    expect(row(3).querySelectorAll("svg")).toHaveLength(3);
    expect(named(4)).toEqual([]);
    fireEvent.pointerLeave(row(3));
    expect(named(3)).toEqual([]);

    // By keyboard: the row's number takes the focus and brings the buttons
    // after it, which stay while the focus moves among them and go when it
    // leaves the row.
    const number = (index: number) => within(row(index)).getByRole("rowheader");
    act(() => number(5).focus());
    expect(named(5)).toEqual(["Edit", "Clone", "Delete"]);
    await user.tab();
    expect(document.activeElement).toBe(within(row(5)).getByRole("button", { name: "Edit" }));
    await user.tab();
    await user.tab();
    expect(document.activeElement).toBe(within(row(5)).getByRole("button", { name: "Delete" }));
    await user.tab();
    expect(document.activeElement).toBe(number(6));
    expect(named(5)).toEqual([]);
    expect(named(6)).toEqual(["Edit", "Clone", "Delete"]);

    fireEvent.click(within(row(6)).getByRole("button", { name: "Delete" }));
    expect(onDelete).toHaveBeenCalledWith(docs[6]);
    fireEvent.doubleClick(row(7).querySelector(".doc-table-cell:not(.doc-table-num)")!);
    expect(onEdit).toHaveBeenCalledWith(docs[7]);
  });

  it("gives a row whose document has no action nothing to focus", () => {
    render(<DocumentTableView docs={[{ a: 1 }]} actions={{ onEdit: vi.fn(), onDelete: vi.fn() }} />);
    expect(screen.getByRole("rowheader")).not.toHaveAttribute("tabindex");
  });

  it("renders 12 rows beyond each edge, 18 when they change during a scroll, and keeps them while they reach 12", async () => {
    render(<DocumentTableView docs={docs} actions={{}} />);
    const table = screen.getByTestId("doc-table");
    const scroller = table.querySelector<HTMLElement>(".doc-table-scroll")!;
    // Ten rows in view: 12 beyond each edge, or fewer at the ends.
    expect(renderedRows(table)).toMatchObject({ first: 0, count: 10 + 12 });
    scroll(scroller, 0, 50 * 30);
    const band = renderedRows(table);
    expect(band).toMatchObject({ first: 50 - 18, count: 10 + 2 * 18 });
    // Three rows on, the band still reaches 12 rows beyond each edge: the same rows.
    scroll(scroller, 0, 53 * 30);
    expect(renderedRows(table)).toEqual(band);
    // Four more, and it would not: the band is the view's rows and 18 beyond each edge.
    scroll(scroller, 0, 57 * 30);
    expect(renderedRows(table)).toMatchObject({ first: 57 - 18, count: 10 + 2 * 18 });
    scroll(scroller, 0, 60 * 30);
    expect(renderedRows(table)).toMatchObject({ first: 57 - 18 });
    // The scroll ends (no scroll event for a while): 12 beyond each edge again.
    await act(() => new Promise((resolve) => setTimeout(resolve, 300)));
    expect(renderedRows(table)).toMatchObject({ first: 60 - 12, count: 10 + 2 * 12 });
    // Back to the top at once: nothing kept of a band that is out of reach.
    scroll(scroller, 0, 0);
    expect(renderedRows(table)).toMatchObject({ first: 0, count: 10 + 18 });
  });

  it('draws of a cell\'s text what fits the cell by measure and "…", with no clip of its own, and keeps the whole as its tooltip', () => {
    measureSevenPxACharacter();
    // The cells' padding and border, as the style sheet gives them: 8 + 8 + 1 px, and a pixel to spare.
    const sheet = document.head.appendChild(document.createElement("style"));
    sheet.textContent = ".doc-table-cell { padding-left: 8px; padding-right: 8px; border-right: 1px solid; }";
    try {
      // A 200 px column leaves 182 px: 26 characters, or 25 and "…".
      const fits = "y".repeat(24);
      const cut = "y".repeat(25);
      const label = "{ 1 field }";
      const values: Doc[] = [{ _id: 1, a: fits, b: cut, c: { k: 1 } }, { _id: 2 }];
      render(<DocumentTableView docs={values} actions={{}} />);
      const table = screen.getByTestId("doc-table");
      // Each cell: its classes, its nodes (one text node, no element, for a cut text too), its text, its tooltip.
      const cells = (row: number) =>
        [...table.querySelectorAll(`.doc-table-row[data-index="${row}"] .doc-table-cell:not(.doc-table-num)`)].map(
          (cell) => [
            cell.className,
            [...cell.childNodes].map((node) => node.nodeName).join(),
            cell.textContent,
            cell.getAttribute("title"),
          ],
        );
      expect(cells(0)).toEqual([
        ["doc-table-cell mono text-t-number doc-table-fit", "#text", "1", "1"],
        ["doc-table-cell mono text-t-string doc-table-fit", "#text", `"${fits}"`, `"${fits}"`],
        ["doc-table-cell mono text-t-string doc-table-fit", "#text", `"${"y".repeat(24)}…`, `"${cut}"`],
        ["doc-table-cell doc-table-container muted mono doc-table-fit", "#text", label, null],
      ]);
      // A missing field's empty cell has nothing to clip either.
      expect(cells(1)).toEqual([
        ["doc-table-cell mono text-t-number doc-table-fit", "#text", "2", "2"],
        ...Array(3).fill(["doc-table-cell doc-table-fit", "", "", null]),
      ]);
    } finally {
      sheet.remove();
    }
  });

  it("leaves the cut to the style sheet's ellipsis where text cannot be measured", () => {
    const long = "y".repeat(60);
    render(<DocumentTableView docs={[{ _id: 1, b: long }]} actions={{}} />);
    const cell = screen.getByTestId("doc-table").querySelector(".doc-table-row .doc-table-cell[title]:last-child")!;
    expect(cell).toHaveTextContent(`"${long}"`);
    expect(cell).not.toHaveClass("doc-table-fit");
  });
});
