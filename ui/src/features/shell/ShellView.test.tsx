import { act, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it } from "vitest";

import type { Channel, MongoshPath, ShellEvent } from "../../api";
import { deliverEnvelope } from "../../api/callbacks";
import { type FakeBridge, installFakeBridge } from "../../api/fakeBridge";
import { type Tab, useAppStore } from "../../state/app";
import { deferred } from "../../test/deferred";
import { inMebibytes } from "./DownloadPanel";
import { createInputQueue } from "./inputQueue";
import { ShellView } from "./ShellView";
import type { ShellTerminal } from "./terminal";

/** A terminal without a screen: it records what is written and lets a test type, resize and press keys. */
class FakeTerminal implements ShellTerminal {
  cols = 80;
  rows = 24;
  written = "";
  selection = "";
  cleared = 0;
  disposed = false;
  #data: ((data: string) => void)[] = [];
  #resize: ((size: { cols: number; rows: number }) => void)[] = [];
  #key: (event: KeyboardEvent) => boolean = () => true;

  open() {}
  fit() {}
  focus() {}
  write(data: string) {
    this.written += data;
  }
  paste(text: string) {
    this.type(text.replace(/\r?\n/g, "\r"));
  }
  clear() {
    this.cleared += 1;
  }
  hasSelection() {
    return this.selection !== "";
  }
  getSelection() {
    return this.selection;
  }
  clearSelection() {
    this.selection = "";
  }
  onData(listener: (data: string) => void) {
    this.#data.push(listener);
  }
  onResize(listener: (size: { cols: number; rows: number }) => void) {
    this.#resize.push(listener);
  }
  onKey(handler: (event: KeyboardEvent) => boolean) {
    this.#key = handler;
  }
  dispose() {
    this.disposed = true;
  }
  type(data: string) {
    for (const listener of this.#data) listener(data);
  }
  resizeTo(cols: number, rows: number) {
    this.cols = cols;
    this.rows = rows;
    for (const listener of this.#resize) listener({ cols, rows });
  }
  press(key: string, mods: KeyboardEventInit = { ctrlKey: true, shiftKey: true }): boolean {
    return this.#key(new KeyboardEvent("keydown", { key, ...mods }));
  }
}

const tab: Tab = { id: "t1", kind: "shell", connId: "c1", db: "shop", nonce: 1 };
const mongosh: MongoshPath = { path: "/opt/mongosh/bin/mongosh", version: "2.12.0", source: "custom" };

function setUp() {
  const fake = installFakeBridge();
  const terminals: FakeTerminal[] = [];
  const createTerminal = () => {
    const term = new FakeTerminal();
    terminals.push(term);
    return term;
  };
  fake.on("shell_write", () => null);
  fake.on("shell_resize", () => null);
  fake.on("shell_close", () => null);
  fake.on("cancel_job", () => true);
  useAppStore.setState({ connections: [{ connId: "c1", name: "Local", server: {} as never }] });
  return { fake, terminals, createTerminal };
}

/** Sends the session's channel messages in order, as the back end does. */
function sessionChannel(fake: FakeBridge, index = 0) {
  const channel = fake.callsOf("shell_open")[index]!.onEvent as Channel<ShellEvent>;
  let next = 0;
  return (message: ShellEvent) =>
    act(async () => {
      deliverEnvelope({ callback: channel.id, payload: { index: next++, message } });
    });
}

describe("shell view", () => {
  it("runs a session: input only once open and in order, output shown, size sent, and the end offers Reconnect", async () => {
    const { fake, terminals, createTerminal } = setUp();
    fake.on("shell_find_mongosh", () => mongosh);
    const opened = deferred<string>();
    fake.on("shell_open", () => opened.promise);
    render(<ShellView tab={tab} active createTerminal={createTerminal} />);
    expect(screen.getByText("Looking for mongosh…")).toBeInTheDocument();
    await waitFor(() => expect(terminals).toHaveLength(1));
    expect(screen.getByText("Local · shop")).toBeInTheDocument();
    expect(screen.getByText("mongosh 2.12.0 · chosen")).toHaveAttribute("title", mongosh.path);
    expect(fake.callsOf("shell_find_mongosh")).toEqual([{ customPath: null }]);
    const term = terminals[0]!;
    expect(fake.callsOf("shell_open")[0]).toMatchObject({ connId: "c1", db: "shop", cols: 80, rows: 24 });

    // Keys typed and a resize while the session opens are lost; the first resize carries the size at that moment.
    term.type("lost");
    term.resizeTo(100, 30);
    await act(async () => opened.resolve("s1"));
    expect(fake.callsOf("shell_write")).toEqual([]);
    expect(fake.callsOf("shell_resize")).toEqual([{ id: "s1", cols: 100, rows: 30 }]);

    const send = sessionChannel(fake);
    await send({ kind: "output", data: "\x1b[32mshop>\x1b[0m " });
    expect(term.written).toBe("\x1b[32mshop>\x1b[0m ");
    term.type("db.");
    term.type("orders.countDocuments()\r");
    await waitFor(() =>
      expect(
        fake
          .callsOf("shell_write")
          .map((c) => c.data)
          .join(""),
      ).toBe("db.orders.countDocuments()\r"),
    );
    expect(fake.callsOf("shell_write").every((c) => c.id === "s1")).toBe(true);
    term.resizeTo(120, 40);
    await waitFor(() => expect(fake.callsOf("shell_resize").at(-1)).toEqual({ id: "s1", cols: 120, rows: 40 }));

    await send({ kind: "closed", code: 0 });
    expect(term.written).toContain("\r\n\x1b[90mSession ended.\x1b[0m\r\n");
    term.type("after");
    expect(
      fake
        .callsOf("shell_write")
        .map((c) => c.data)
        .join(""),
    ).not.toContain("after");
    // Ctrl+Shift+V after the end pastes nothing.
    fake.on("plugin:clipboard-manager|read_text", () => "pasted");
    expect(term.press("V")).toBe(false);
    await waitFor(() => expect(fake.callsOf("plugin:clipboard-manager|read_text")).toHaveLength(1));
    expect(
      fake
        .callsOf("shell_write")
        .map((c) => c.data)
        .join(""),
    ).not.toContain("pasted");

    // Reconnect: a fresh terminal and session; the old one is closed and taken down.
    fake.on("shell_open", () => "s2");
    await userEvent.setup().click(screen.getByRole("button", { name: "Reconnect" }));
    await waitFor(() => expect(terminals).toHaveLength(2));
    expect(term.disposed).toBe(true);
    expect(fake.callsOf("shell_close")).toEqual([{ id: "s1" }]);
    expect(fake.callsOf("shell_find_mongosh")).toHaveLength(1);
    const second = sessionChannel(fake, 1);
    await waitFor(() => expect(fake.callsOf("shell_resize").at(-1)).toEqual({ id: "s2", cols: 80, rows: 24 }));
    await second({ kind: "closed", code: 1 });
    expect(terminals[1]!.written).toContain("\x1b[90mmongosh exited (code 1).\x1b[0m");
  });

  it("copies and pastes with Ctrl+Shift+C/V and the right click, and clears and restarts from the header", async () => {
    const { fake, terminals, createTerminal } = setUp();
    fake.on("shell_find_mongosh", () => mongosh);
    fake.on("shell_open", () => "s1");
    fake.on("plugin:clipboard-manager|write_text", () => null);
    fake.on("plugin:clipboard-manager|read_text", () => "line1\nline2");
    render(<ShellView tab={{ ...tab, db: undefined }} active createTerminal={createTerminal} />);
    await waitFor(() => expect(fake.callsOf("shell_resize")).toHaveLength(1));
    expect(fake.callsOf("shell_open")[0]).toMatchObject({ db: null });
    expect(screen.getByText("Local")).toBeInTheDocument();
    const term = terminals[0]!;

    expect(term.press("c", { ctrlKey: true })).toBe(true);
    term.selection = "{ ok: 1 }";
    expect(term.press("C")).toBe(false);
    await waitFor(() => expect(fake.callsOf("plugin:clipboard-manager|write_text")).toEqual([{ text: "{ ok: 1 }" }]));
    expect(term.press("V")).toBe(false);
    await waitFor(() => expect(fake.callsOf("shell_write").map((c) => c.data)).toEqual(["line1\rline2"]));

    // Right click: with a selection it copies and clears it without pasting; without one it pastes.
    const container = screen.getByTestId("shell-terminal");
    term.selection = "sel";
    const first = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
    container.dispatchEvent(first);
    expect(first.defaultPrevented).toBe(true);
    expect(term.selection).toBe("");
    await waitFor(() => expect(fake.callsOf("plugin:clipboard-manager|write_text").at(-1)).toEqual({ text: "sel" }));
    expect(fake.callsOf("plugin:clipboard-manager|read_text")).toHaveLength(1);
    container.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true }));
    await waitFor(() => expect(fake.callsOf("plugin:clipboard-manager|read_text")).toHaveLength(2));

    const user = userEvent.setup();
    await user.click(screen.getByRole("button", { name: "Clear the screen" }));
    expect(term.cleared).toBe(1);
    await user.click(screen.getByRole("button", { name: "Restart mongosh" }));
    await waitFor(() => expect(terminals).toHaveLength(2));
    expect(fake.callsOf("shell_close")).toEqual([{ id: "s1" }]);
    await user.click(screen.getByRole("button", { name: "Clear the screen" }));
    expect(terminals[1]!.cleared).toBe(1);
  });

  it("writes a failed opening in red, and closes a session that answers after the tab is gone", async () => {
    const { fake, terminals, createTerminal } = setUp();
    fake.on("shell_find_mongosh", () => mongosh);
    fake.on("shell_open", () => {
      throw { code: "shell.spawn", params: { path: "/x/mongosh" }, detail: null };
    });
    const view = render(<ShellView tab={tab} active createTerminal={createTerminal} />);
    expect(await screen.findByRole("button", { name: "Reconnect" })).toBeInTheDocument();
    expect(terminals[0]!.written).toBe(
      "\x1b[31mFailed to open mongosh: Could not start mongosh (/x/mongosh)\x1b[0m\r\n",
    );
    view.unmount();

    const late = deferred<string>();
    fake.on("shell_open", () => late.promise);
    const again = render(<ShellView tab={tab} active createTerminal={createTerminal} />);
    await waitFor(() => expect(terminals).toHaveLength(2));
    again.unmount();
    expect(terminals[1]!.disposed).toBe(true);
    await act(async () => late.resolve("s9"));
    expect(fake.callsOf("shell_close")).toEqual([{ id: "s9" }]);
  });

  it("offers a download when no mongosh is found, with progress in MB, a cancel and the failure's text", async () => {
    const { fake, terminals, createTerminal } = setUp();
    fake.on("shell_find_mongosh", () => null);
    const download = deferred<MongoshPath>();
    fake.on("shell_download_mongosh", () => download.promise);
    render(<ShellView tab={tab} active createTerminal={createTerminal} />);
    const panel = await screen.findByTestId("shell-missing");
    expect(panel).toHaveTextContent("mongosh not found");
    expect(screen.queryByRole("alert")).toBeNull();
    const user = userEvent.setup();
    await user.click(screen.getByRole("button", { name: "Download official mongosh" }));
    const jobId = fake.callsOf("shell_download_mongosh")[0]!.jobId;
    expect(jobId).toMatch(/^mongosh-[0-9a-f-]{36}$/);
    expect(screen.getByText("Downloading the official mongosh…")).toBeInTheDocument();
    await act(async () =>
      fake.emit("job-progress", { jobId, processed: 12_000_000, total: 40_000_000, failed: 0, waiting: null }),
    );
    expect(screen.getByTestId("job-progress")).toHaveTextContent("11 MB of 38");
    expect(screen.getByTestId("job-progress")).toHaveTextContent("29%");
    await user.click(screen.getByRole("button", { name: "Cancel" }));
    expect(fake.callsOf("cancel_job")).toEqual([{ jobId }]);
    await act(async () => download.reject({ code: "job.cancelled", params: {}, detail: null }));
    expect(screen.getByRole("alert")).toHaveTextContent("Operation cancelled");

    // A second try uses the same job id and, once installed, starts the terminal.
    fake.on("shell_download_mongosh", () => ({ ...mongosh, source: "bundled" }));
    fake.on("shell_open", () => "s1");
    await user.click(screen.getByRole("button", { name: "Download official mongosh" }));
    await waitFor(() => expect(terminals).toHaveLength(1));
    expect(fake.callsOf("shell_download_mongosh")[1]).toEqual({ jobId });
    expect(useAppStore.getState().toasts.map((t) => t.message)).toEqual(["mongosh 2.12.0 installed"]);
    expect(screen.getByText("mongosh 2.12.0 · downloaded")).toBeInTheDocument();
  });

  it("shows a failed search's text, validates a chosen executable, and searches again", async () => {
    const { fake, terminals, createTerminal } = setUp();
    fake.on("shell_find_mongosh", ({ customPath }) => {
      if (customPath === null) throw { code: "io", params: {}, detail: "denied" };
      throw { code: "shell.invalidMongosh", params: { path: customPath }, detail: null };
    });
    fake.on("plugin:dialog|open", () => "/home/ana/bin/notsh");
    render(<ShellView tab={tab} active createTerminal={createTerminal} />);
    expect(await screen.findByRole("alert")).toBeInTheDocument();
    const user = userEvent.setup();
    await user.click(screen.getByRole("button", { name: "Choose the mongosh executable…" }));
    await waitFor(() =>
      expect(screen.getByRole("alert")).toHaveTextContent('"/home/ana/bin/notsh" is not a working mongosh'),
    );
    expect(fake.callsOf("plugin:dialog|open")[0]!.options).toEqual({ multiple: false, directory: false });

    fake.on("shell_find_mongosh", () => ({ ...mongosh, source: "path" }));
    fake.on("shell_open", () => "s1");
    await user.click(screen.getByRole("button", { name: "Search again" }));
    await waitFor(() => expect(terminals).toHaveLength(1));
    expect(screen.getByText("mongosh 2.12.0 · PATH")).toBeInTheDocument();
  });
});

describe("shell input and progress helpers", () => {
  it("sends one write at a time and joins what is typed meanwhile, in order", async () => {
    const sent: string[] = [];
    const gates: (() => void)[] = [];
    const push = createInputQueue(
      (data) =>
        new Promise<void>((resolve) => {
          sent.push(data);
          gates.push(resolve);
        }),
    );
    push("a");
    push("b");
    push("c");
    expect(sent).toEqual(["a"]);
    gates.shift()!();
    await waitFor(() => expect(sent).toEqual(["a", "bc"]));
  });

  it("rounds bytes to whole mebibytes and keeps an unknown total unknown", () => {
    expect(inMebibytes({ jobId: "j", processed: 1_572_864, total: null, failed: 0, waiting: null })).toEqual({
      jobId: "j",
      processed: 2,
      total: null,
      failed: 0,
      waiting: null,
    });
    expect(inMebibytes(null)).toBeNull();
  });
});
