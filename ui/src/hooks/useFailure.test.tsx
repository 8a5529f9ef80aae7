import { act, render, renderHook, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";

import { type FakeBridge, installFakeBridge } from "../api/fakeBridge";
import { AiSettingsDialog } from "../features/ai-settings";
import { settingsView } from "../features/copilot/testRecords";
import { DatabaseView } from "../features/database";
import { BulkUpdateDialog } from "../features/documents";
import { DocumentEditor } from "../features/documents";
import { ExplainDialog } from "../features/explain";
import { IndexView } from "../features/indexes";
import { CreateDialog } from "../features/navigator";
import { Navigator } from "../features/navigator";
import { RenameDialog } from "../features/navigator";
import type { ShellApi } from "../features/shell";
import { DownloadPanel } from "../features/shell";
import { ShellView } from "../features/shell";
import { ImportDialog } from "../features/transfer";
import { setLanguage } from "../i18n";
import { useAppStore } from "../state/app";
import { useFailure } from "./useFailure";

vi.mock("../components/editor/monaco", () => ({
  setUpMonaco: () => {
    throw new Error("no code editor in component tests");
  },
}));

const refused = { code: "mongo.unauthorized", params: {}, detail: null };
const ENGLISH = "Not authorized to perform this operation";
const PORTUGUESE = "Sem permissão para executar esta operação";
const ns = { connId: "c1", db: "shop", coll: "orders" };
const server = { version: "7.0.4", topology: "Standalone", hosts: ["h:1"], setName: null };
const refuse = () => {
  throw refused;
};

function shellApi(): ShellApi {
  const rejected = () => Promise.reject(refused);
  return {
    find: rejected,
    download: rejected,
    cancelJob: async () => true,
    open: rejected,
    write: rejected,
    resize: rejected,
    close: rejected,
  };
}

type User = ReturnType<typeof userEvent.setup>;

/** Where a view shows its failure: its error box unless said otherwise. */
type Shown = () => Promise<HTMLElement>;
const errorBox: Shown = () => screen.findByRole("alert");

/** Each view is drawn and made to fail with the same refusal of the server. */
const views: [string, (fake: FakeBridge, user: User) => Promise<void>, Shown?][] = [
  [
    "the document editor",
    async (fake, user) => {
      fake.on("insert_documents", refuse);
      render(<DocumentEditor ns={ns} request={{ mode: "insert" }} onClose={() => {}} onSuccess={() => {}} />);
      await user.click(screen.getByRole("button", { name: "Insert" }));
    },
  ],
  [
    "the bulk update dialog",
    async (fake, user) => {
      fake.on("count_documents", () => ({ count: 2, estimated: false }));
      fake.on("update_many", refuse);
      // An update that changes something: Update waits for one.
      fake.on("parse_pipeline_stages", () => [{ $set: { done: true } }]);
      render(<BulkUpdateDialog ns={ns} filter="" onClose={() => {}} onSuccess={() => {}} />);
      const run = await screen.findByRole("button", { name: "Update 2" });
      await waitFor(() => expect(run).toBeEnabled());
      await user.click(run);
    },
  ],
  [
    "the database view",
    async (fake) => {
      fake.on("database_stats", refuse);
      fake.on("list_collections", refuse);
      render(<DatabaseView tab={{ id: "t1", kind: "database", connId: "c1", db: "shop", nonce: 0 }} />);
    },
  ],
  [
    "the explain dialog",
    async (fake) => {
      fake.on("explain_find", refuse);
      render(<ExplainDialog ns={ns} query={{ filter: "{}" }} onClose={() => {}} />);
    },
  ],
  [
    "the mongosh download panel",
    async (_, user) => {
      render(<DownloadPanel api={shellApi()} searchError="" onFound={() => {}} onSearchAgain={() => {}} />);
      await user.click(screen.getByRole("button", { name: "Download official mongosh" }));
    },
  ],
  [
    "the shell view after a failed search for mongosh",
    async () => {
      render(<ShellView tab={{ id: "t1", kind: "shell", connId: "c1", nonce: 0 }} active api={shellApi()} />);
    },
  ],
  [
    "the rename dialog",
    async (fake, user) => {
      fake.on("rename_collection", refuse);
      render(<RenameDialog ns={ns} onClose={() => {}} />);
      await user.type(screen.getByRole("textbox", { name: "New name" }), "s{Enter}");
    },
  ],
  [
    "the create dialog",
    async (fake, user) => {
      fake.on("create_collection", refuse);
      render(<CreateDialog target={{ connId: "c1" }} onClose={() => {}} />);
      await user.type(screen.getByRole("textbox", { name: "Database name" }), "shop");
      await user.type(screen.getByRole("textbox", { name: "Collection name" }), "orders{Enter}");
    },
  ],
  [
    "a connection in the navigator",
    async (fake) => {
      fake.on("list_databases", refuse);
      useAppStore.getState().addConnection({ connId: "c1", name: "Local", server });
      render(<Navigator />);
    },
  ],
  [
    "a database in the navigator",
    async (fake, user) => {
      fake.on("list_databases", () => [{ name: "shop", sizeOnDisk: 8192, empty: false }]);
      fake.on("list_collections", refuse);
      useAppStore.getState().addConnection({ connId: "c1", name: "Local", server });
      render(<Navigator />);
      await user.click(await screen.findByRole("button", { name: "shop" }));
    },
  ],
  [
    "the index list",
    async (fake) => {
      fake.on("list_indexes", refuse);
      render(<IndexView tabId="t1" ns={ns} readOnly={false} onChanged={() => {}} />);
    },
  ],
  [
    "the import dialog's preview",
    async (fake, user) => {
      fake.on("plugin:dialog|open", () => "/data/people.csv");
      fake.on("preview_import_file", refuse);
      render(<ImportDialog ns={ns} onClose={() => {}} onDone={() => {}} />);
      await user.click(screen.getByRole("button", { name: "Choose file…" }));
    },
  ],
  [
    "the import dialog's run",
    async (fake, user) => {
      fake.on("plugin:dialog|open", () => "/data/people.jsonl");
      fake.on("preview_import_file", () => ({ headers: [], docs: [], errors: [] }));
      fake.on("import_file", refuse);
      render(<ImportDialog ns={ns} onClose={() => {}} onDone={() => {}} />);
      await user.click(screen.getByRole("button", { name: "Choose file…" }));
      await user.click(await screen.findByRole("button", { name: "Import" }));
    },
  ],
  [
    "the connection test of the AI settings",
    async (fake, user) => {
      fake.on("ai_settings", () => settingsView());
      fake.on("ai_test", refuse);
      render(<AiSettingsDialog onClose={() => {}} onSaved={() => {}} />);
      await user.click(await screen.findByRole("button", { name: "Test connection" }));
    },
    () => screen.findByTestId("ai-test-result"),
  ],
];

describe("error boxes", () => {
  it.each(views)("of %s are drawn in the language chosen after the failure", async (_, fail, shown = errorBox) => {
    const fake = installFakeBridge();
    await fail(fake, userEvent.setup());
    expect(await shown()).toHaveTextContent(ENGLISH);
    act(() => setLanguage("pt"));
    expect(await shown()).toHaveTextContent(PORTUGUESE);
  });
});

describe("useFailure", () => {
  it("keeps a failure as it came, draws it in the current language and clears it", () => {
    const { result } = renderHook(() => useFailure());
    expect(result.current.text).toBe("");
    const { set, clear } = result.current;
    act(() => set(refused));
    expect(result.current.text).toBe(ENGLISH);
    act(() => setLanguage("pt"));
    expect(result.current.text).toBe(PORTUGUESE);
    act(() => set(new Error("socket closed")));
    expect(result.current.text).toBe("socket closed");
    act(() => clear());
    expect(result.current.text).toBe("");
    // The setters keep their identity, so effects may depend on them.
    expect(result.current.set).toBe(set);
    expect(result.current.clear).toBe(clear);
  });
});
