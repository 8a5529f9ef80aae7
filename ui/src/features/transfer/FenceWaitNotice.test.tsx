import { act, fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";

import type { FenceWait } from "../../api";
import { installFakeBridge } from "../../api/fakeBridge";
import { setLanguage } from "../../i18n";
import { useAppStore } from "../../state/app";
import { FenceWaitNotice } from "./FenceWaitNotice";

const drop: FenceWait = {
  waitId: "fence-wait-1",
  db: "shop",
  coll: "orders",
  what: "import",
  documents: 1000,
  writer: "dropCollection",
  mayGoAhead: false,
  ended: false,
};
const wholeDb: FenceWait = {
  waitId: "fence-wait-2",
  db: "shop",
  coll: "",
  what: "restore",
  documents: 1,
  writer: "dropDatabase",
  mayGoAhead: false,
  ended: false,
};

function fakeApi(fails = false) {
  return {
    cancelFenceWait: vi.fn(async (_waitId: string) => {
      if (fails) throw { code: "other", params: {}, detail: "gone" };
      return true;
    }),
    goAheadFenceWait: vi.fn(async (_waitId: string) => true),
  };
}

async function mounted(api: ReturnType<typeof fakeApi>) {
  const fake = installFakeBridge();
  const view = render(<FenceWaitNotice api={api} />);
  // The listen is confirmed.
  await act(async () => {});
  return { fake, view };
}

describe("writers waiting for other writes' last batches", () => {
  beforeEach(() => {
    useAppStore.setState({ toasts: [] });
  });

  it("lists each wait with its writer, namespace, job and count until it ends, and cancels one", async () => {
    const api = fakeApi();
    const { fake, view } = await mounted(api);
    expect(view.container).toBeEmptyDOMElement();

    act(() => fake.emit("fence-wait", drop));
    act(() => fake.emit("fence-wait", wholeDb));
    expect(
      screen.getByText(
        "Delete collection on shop.orders waits for the last batches of the import, still unanswered: 1,000 documents may still land",
      ),
    ).toBeInTheDocument();
    expect(
      screen.getByText(
        "Delete database on shop waits for the last batch of the restore, still unanswered: 1 document may still land",
      ),
    ).toBeInTheDocument();

    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Cancel the wait of Delete collection on shop.orders" }));
    });
    expect(api.cancelFenceWait).toHaveBeenCalledWith("fence-wait-1");

    // The wait's end removes it, whatever ended it; the other stays.
    act(() => fake.emit("fence-wait", { ...drop, ended: true }));
    expect(screen.queryByText(/shop\.orders/)).not.toBeInTheDocument();
    expect(screen.getByText(/Delete database on shop/)).toBeInTheDocument();
    act(() => fake.emit("fence-wait", { ...wholeDb, ended: true }));
    expect(view.container).toBeEmptyDOMElement();
  });

  it("names a writer other than a job as it reads inside a sentence, in every language", async () => {
    const { fake } = await mounted(fakeApi());
    act(() => fake.emit("fence-wait", { ...drop, what: "deleteMany", documents: 1 }));
    expect(
      screen.getByText(
        "Delete collection on shop.orders waits for the last batch of the deletion of documents, still unanswered: 1 document may still land",
      ),
    ).toBeInTheDocument();
    expect(screen.queryByText(/deleteMany/)).not.toBeInTheDocument();
    try {
      for (const [lang, words] of [
        ["pt", "Excluir coleção em shop.orders aguarda o último lote (exclusão de documentos)"],
        ["es", "Eliminar colección en shop.orders espera el último lote (eliminación de documentos)"],
        ["zh", "shop.orders 上的删除集合正在等待批量删除文档"],
      ] as const) {
        act(() => setLanguage(lang));
        expect(screen.getByText((text) => text.startsWith(words))).toBeInTheDocument();
      }
    } finally {
      act(() => setLanguage("en"));
    }
  });

  it("offers to go ahead only once the server cannot say whether the writes may still land", async () => {
    const api = fakeApi();
    const { fake } = await mounted(api);
    act(() => fake.emit("fence-wait", drop));
    expect(screen.queryByRole("button", { name: /Let Delete collection/ })).not.toBeInTheDocument();
    act(() => fake.emit("fence-wait", { ...drop, mayGoAhead: true }));
    expect(screen.getByText(/Their server cannot say whether they may still land\.$/)).toBeInTheDocument();
    await act(async () => {
      fireEvent.click(
        screen.getByRole("button", {
          name: "Let Delete collection on shop.orders write now, knowing those writes may still land",
        }),
      );
    });
    expect(api.goAheadFenceWait).toHaveBeenCalledWith("fence-wait-1");
    expect(api.cancelFenceWait).not.toHaveBeenCalled();
  });

  it("keeps the wait and tells why when the cancel fails", async () => {
    const { fake } = await mounted(fakeApi(true));
    act(() => fake.emit("fence-wait", drop));
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: /Cancel the wait/ }));
    });
    expect(screen.getByText(/shop\.orders/)).toBeInTheDocument();
    expect(useAppStore.getState().toasts).toHaveLength(1);
  });

  it("writes the count as the language writes numbers", async () => {
    const { fake } = await mounted(fakeApi());
    act(() => fake.emit("fence-wait", drop));
    try {
      act(() => setLanguage("pt"));
      expect(screen.getByText(/: 1\.000 documentos ainda podem ser gravados$/)).toBeInTheDocument();
    } finally {
      act(() => setLanguage("en"));
    }
  });
});
