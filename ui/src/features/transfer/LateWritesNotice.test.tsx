import { act, fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";

import type { UnfinishedWrite } from "../../api";
import { installFakeBridge } from "../../api/fakeBridge";
import { useAppStore } from "../../state/app";
import { LateWritesNotice } from "./LateWritesNotice";

const one: UnfinishedWrite = {
  db: "shop",
  coll: "orders",
  what: "import",
  documents: 1,
  atMs: 1765700000000,
  keptAside: null,
};
const many: UnfinishedWrite = {
  db: "shop",
  coll: "items",
  what: "restore",
  documents: 1500,
  atMs: 1765700000000,
  keptAside: null,
};
const unreadable: UnfinishedWrite = {
  db: "",
  coll: "",
  what: "",
  documents: 0,
  atMs: 1765700000000,
  keptAside: "unfinished-writes.json.unreadable-1765700000000",
};

function fakeApi(entries: UnfinishedWrite[], dismissFails = false) {
  let late = [...entries];
  return {
    lateWrites: vi.fn(async () => late),
    dismissLateWrites: vi.fn(async () => {
      if (dismissFails) throw { code: "other", params: {}, detail: "disk full" };
      late = [];
    }),
  };
}

describe("writes that may have landed after the program ended", () => {
  beforeEach(() => {
    useAppStore.setState({ toasts: [] });
  });

  it("names each collection and how many documents may have landed, until dismissed", async () => {
    installFakeBridge();
    const api = fakeApi([one, many]);
    render(<LateWritesNotice api={api} />);
    expect(await screen.findByText(/shop\.orders: 1 document of the import was still unanswered/)).toBeInTheDocument();
    expect(screen.getByText(/shop\.items: 1500 documents of the restore were still unanswered/)).toBeInTheDocument();
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Dismiss" }));
    });
    expect(api.dismissLateWrites).toHaveBeenCalledTimes(1);
    expect(screen.queryByText(/shop\.orders/)).not.toBeInTheDocument();
  });

  it("names the record it could not read by the name it was kept under", async () => {
    installFakeBridge();
    render(<LateWritesNotice api={fakeApi([unreadable, one])} />);
    expect(
      await screen.findByText(/could not be read; it was kept as unfinished-writes\.json\.unreadable-1765700000000/),
    ).toBeInTheDocument();
    expect(screen.getByText(/shop\.orders: 1 document/)).toBeInTheDocument();
  });

  it("shows nothing when no write was left unknown, and keeps the notice when dismissing fails", async () => {
    installFakeBridge();
    const { container } = render(<LateWritesNotice api={fakeApi([])} />);
    await act(async () => {});
    expect(container).toBeEmptyDOMElement();

    const failing = fakeApi([one], true);
    render(<LateWritesNotice api={failing} />);
    await screen.findByText(/shop\.orders/);
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Dismiss" }));
    });
    expect(screen.getByText(/shop\.orders/)).toBeInTheDocument();
    expect(useAppStore.getState().toasts).toHaveLength(1);
  });
});
