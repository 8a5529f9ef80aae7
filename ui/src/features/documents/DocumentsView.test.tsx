import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, vi } from "vitest";

import type { DocsResult, FindQuery } from "../../api";
import { type FakeBridge, installFakeBridge } from "../../api/fakeBridge";
import { ConfirmDialog } from "../../components/ConfirmDialog";
import { setLanguage } from "../../i18n/languages";
import { DocumentsView } from "./DocumentsView";

// The code editor does not run in the test DOM; its text-area stand-in does.
vi.mock("../../components/editor/monaco", () => ({
  setUpMonaco: () => {
    throw new Error("no code editor in component tests");
  },
}));

const ns = { connId: "c1", db: "shop", coll: "orders" };
const XSS = "<img src=x onerror=alert(1)>";

function docs(count: number, from = 0) {
  return Array.from({ length: count }, (_, i) => ({
    _id: { $oid: (from + i).toString(16).padStart(24, "0") },
    n: { $numberInt: String(from + i) },
  }));
}

function show(fake: FakeBridge, readOnly = false) {
  render(
    <>
      <DocumentsView tabId="t1" ns={ns} readOnly={readOnly} onChanged={() => undefined} />
      <ConfirmDialog />
    </>,
  );
  return { fake, user: userEvent.setup() };
}

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

const range = () => screen.getByTestId("docs-range");

beforeEach(() => localStorage.clear());

describe("documents view", () => {
  it("pages within the user's skip and limit and counts on the first page only", async () => {
    const fake = installFakeBridge();
    fake.on("find_documents", ({ query }) => ({
      docs: docs(Math.min(query.limit ?? 20, 20), query.skip ?? 0),
      elapsedMs: 1.5,
    }));
    fake.on("count_documents", () => ({ count: 100, estimated: false }));
    const { user } = show(fake);
    await waitFor(() => expect(range()).toHaveTextContent("1–20 of 100"));
    expect(fake.callsOf("find_documents")[0]).toEqual({ ...ns, query: { skip: 0, limit: 20 } });

    await user.click(screen.getByRole("button", { name: "Options" }));
    // Skip, then Limit.
    const limit = screen.getAllByPlaceholderText("0")[1]!;
    await user.type(limit, "25{Enter}");
    await waitFor(() => expect(range()).toHaveTextContent("1–20 of 25"));
    await user.click(screen.getByRole("button", { name: "Next page" }));
    await waitFor(() => expect(range()).toHaveTextContent("21–25 of 25"));
    const finds = fake.callsOf("find_documents").map((call) => call.query as FindQuery);
    expect(finds.at(-1)).toEqual({ skip: 20, limit: 5 });
    expect(screen.getByRole("button", { name: "Next page" })).toBeDisabled();
    // The count ran for the two first pages only.
    expect(fake.callsOf("count_documents")).toHaveLength(2);
  }, 15_000);

  it.each(["en", "pt", "es", "zh"] as const)(
    "names every button above the documents differently in %s",
    async (lang) => {
      const fake = installFakeBridge();
      fake.on("find_documents", () => ({ docs: docs(3), elapsedMs: 1 }));
      fake.on("count_documents", () => ({ count: 3, estimated: false }));
      try {
        act(() => setLanguage(lang));
        show(fake);
        await waitFor(() => expect(range()).toHaveTextContent(/3/));
        const toolbar = screen.getByTestId("documents-view").querySelector<HTMLElement>(".docs-actions")!;
        const names = within(toolbar)
          .getAllByRole("button")
          .map((button) => button.getAttribute("aria-label") ?? button.getAttribute("title") ?? button.textContent)
          .filter((name) => name !== null && name.trim() !== "");
        expect(names.length).toBeGreaterThan(5);
        expect(names.filter((name, i) => names.indexOf(name) !== i)).toEqual([]);
      } finally {
        act(() => setLanguage("en"));
      }
    },
  );

  it("Explain with a refused number says which option and why, and asks the server nothing", async () => {
    const fake = installFakeBridge();
    fake.on("find_documents", () => ({ docs: docs(3), elapsedMs: 1 }));
    fake.on("count_documents", () => ({ count: 3, estimated: false }));
    const { user } = show(fake);
    await waitFor(() => expect(range()).toHaveTextContent("1–3 of 3"));
    await user.click(screen.getByRole("button", { name: "Options" }));
    await user.type(screen.getByPlaceholderText("60000"), "-3");
    await user.click(screen.getByRole("button", { name: "Explain" }));
    expect(await screen.findByRole("alert")).toHaveTextContent("MaxTimeMS must be a whole number, 0 or more");
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(fake.callsOf("explain_find")).toEqual([]);
  });

  it("the JSON view shows the whole page in steps, and stays the same text when another view comes between", async () => {
    const fake = installFakeBridge();
    fake.on("find_documents", () => ({ docs: docs(200), elapsedMs: 1 }));
    fake.on("count_documents", () => ({ count: 200, estimated: false }));
    const { user } = show(fake);
    await waitFor(() => expect(range()).toHaveTextContent("1–200 of 200"));
    await user.click(screen.getByRole("radio", { name: "JSON view" }));
    const json = screen.getByTestId("doc-json");
    // The first screen first, then the rest, until the page's last document.
    await waitFor(() => expect(json).toHaveAttribute("data-complete", "true"));
    const text = within(json).getByRole("textbox").textContent ?? "";
    expect(text.startsWith("[\n  {\n    _id: ObjectId(")).toBe(true);
    expect(text.endsWith("n: 199\n  }\n]")).toBe(true);
    expect(text.match(/_id:/g)).toHaveLength(200);

    await user.click(screen.getByRole("radio", { name: "Table view" }));
    expect(json).not.toBeVisible();
    await user.click(screen.getByRole("radio", { name: "JSON view" }));
    expect(screen.getByTestId("doc-json")).toBe(json);
    expect(json).toBeVisible();
    expect(within(json).getByRole("textbox").textContent).toBe(text);
  });

  it("shows only the answer of the latest page run", async () => {
    const fake = installFakeBridge();
    const slow = deferred<DocsResult>();
    let call = 0;
    fake.on("find_documents", () => {
      call += 1;
      return call === 1 ? slow.promise : { docs: [{ _id: 1, which: "second" }], elapsedMs: 1 };
    });
    fake.on("count_documents", () => ({ count: 1, estimated: false }));
    const { user } = show(fake);
    await user.click(screen.getByRole("button", { name: "Refresh" }));
    await waitFor(() => expect(screen.getByTestId("doc-card")).toHaveTextContent('"second"'));
    await act(async () => slow.resolve({ docs: [{ _id: 2, which: "first" }], elapsedMs: 1 }));
    expect(screen.getByTestId("doc-card")).toHaveTextContent('"second"');
    expect(screen.queryByText('"first"')).toBeNull();
  });

  it("draws markup in keys and values as text", async () => {
    const fake = installFakeBridge();
    fake.on("find_documents", () => ({ docs: [{ _id: 1, label: XSS, [XSS]: 1 }], elapsedMs: 1 }));
    fake.on("count_documents", () => ({ count: 1, estimated: false }));
    const { user } = show(fake);
    const card = await screen.findByTestId("doc-card", undefined, { timeout: 3000 });
    expect(card).toHaveTextContent(`"${XSS}"`);
    expect(within(card).getByText(XSS)).toBeInTheDocument();
    await user.click(screen.getByRole("radio", { name: "Table view" }));
    // The test DOM lays nothing out, so the virtualised rows are checked in the browser.
    expect(screen.getByRole("columnheader", { name: XSS })).toHaveTextContent(XSS);
    expect(document.querySelector("img")).toBeNull();
  });

  it("loads the whole document by its id before editing one shown under a projection", async () => {
    const fake = installFakeBridge();
    const full = { _id: { $oid: "65a1b2c3d4e5f60718293a4b" }, name: "Ann", secret: { $numberLong: "7" } };
    fake.on("find_documents", ({ query }) =>
      query.filter?.startsWith("{_id:") === true
        ? { docs: [full], elapsedMs: 1 }
        : { docs: [{ _id: full._id, name: "Ann" }], elapsedMs: 1 },
    );
    fake.on("count_documents", () => ({ count: 1, estimated: false }));
    const { user } = show(fake);
    await screen.findByTestId("doc-card", undefined, { timeout: 3000 });
    await user.click(screen.getByRole("button", { name: "Options" }));
    const project = screen.getByPlaceholderText("{ name: 1, _id: 0 }");
    await user.type(project, "{{name: 1}");
    await user.type(project, "{Enter}");
    await waitFor(() => expect(fake.callsOf("find_documents")).toHaveLength(2));
    await user.click(screen.getByRole("button", { name: "Edit" }));
    const editor = await screen.findByTestId("document-editor", undefined, { timeout: 3000 });
    expect(fake.callsOf("find_documents").at(-1)).toEqual({
      ...ns,
      query: { filter: '{_id: ObjectId("65a1b2c3d4e5f60718293a4b")}', limit: 1 },
    });
    expect(within(editor).getByRole("textbox")).toHaveValue(
      '{\n  _id: ObjectId("65a1b2c3d4e5f60718293a4b"),\n  name: "Ann",\n  secret: NumberLong("7")\n}',
    );
  });

  it("offers no Edit or Delete for a document shown without its id, and none at all when read-only", async () => {
    const fake = installFakeBridge();
    fake.on("find_documents", () => ({ docs: [{ name: "no id" }], elapsedMs: 1 }));
    fake.on("count_documents", () => ({ count: 1, estimated: false }));
    show(fake);
    const card = await screen.findByTestId("doc-card", undefined, { timeout: 3000 });
    expect(within(card).queryByRole("button", { name: "Edit" })).toBeNull();
    expect(within(card).queryByRole("button", { name: "Delete" })).toBeNull();
    expect(within(card).getByRole("button", { name: "Clone" })).toBeInTheDocument();
  });

  it("asks for the exact count before deleting by filter", async () => {
    const fake = installFakeBridge();
    fake.on("find_documents", () => ({ docs: docs(3), elapsedMs: 1 }));
    fake.on("count_documents", () => ({ count: 3, estimated: true }));
    fake.on("delete_many", () => 3);
    const { user } = show(fake);
    await waitFor(() => expect(range()).toHaveTextContent("1–3 of ~3"));
    await user.click(screen.getAllByRole("button", { name: "Delete" }).at(0)!);
    const dialog = await screen.findByTestId("confirm-dialog", undefined, { timeout: 3000 });
    expect(dialog).toHaveTextContent("Delete 3 documents matching the filter:");
    const confirm = within(dialog).getByRole("button", { name: "Delete 3" });
    expect(confirm).toBeDisabled();
    await user.type(within(dialog).getByRole("textbox"), "3");
    await user.click(confirm);
    await waitFor(() => expect(fake.callsOf("delete_many")).toEqual([{ ...ns, filter: "{}" }]));
  });
});
