import { render, screen, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";

import type { DumpFileEntry } from "../../api";
import { setLanguage } from "../../i18n";
import type { RestoreRow } from "./model";
import { RestoreTable } from "./RestoreTable";

const entry = (sourceColl: string, extra: Partial<DumpFileEntry> = {}): DumpFileEntry => ({
  sourceDb: "shop",
  sourceColl,
  file: `/d/shop/${sourceColl}.bson`,
  metadataFile: `/d/shop/${sourceColl}.metadata.json`,
  size: 10,
  gzip: false,
  hasMetadata: true,
  isView: false,
  buckets: false,
  problem: null,
  unfinished: false,
  ...extra,
});

const rows = (n: number): RestoreRow[] =>
  Array.from({ length: n }, () => ({ selected: true, targetDb: "shop", targetColl: "x" }));

describe("RestoreTable", () => {
  it("shows what a dump lacks and keeps skipped files out of the restore", () => {
    setLanguage("en");
    const entries = [
      entry("orders", { unfinished: true }),
      entry("half", { file: null, problem: "tools.incompleteEntry", unfinished: true }),
      entry("..", { problem: "tools.badName", unfinished: true }),
    ];
    render(<RestoreTable entries={entries} rows={rows(3)} onRows={() => undefined} dbListId="dbs" />);
    expect(screen.getByTestId("restore-unfinished").textContent).toContain("did not finish");
    const table = screen.getByTestId("restore-entries");
    const problems = within(table).getAllByTestId("restore-problem");
    expect(problems.map((p) => p.textContent)).toEqual([
      expect.stringContaining("shop.half is incomplete"),
      expect.stringContaining("shop... was skipped"),
    ]);
    // A sentence as written, not a badge (badges are set in capitals).
    for (const problem of problems) expect(problem.closest(".badge") ?? problem.querySelector(".badge")).toBeNull();
    const skipped = within(table).getByRole("checkbox", { name: "shop..." });
    expect(skipped).toBeDisabled();
    expect(skipped).not.toBeChecked();
    const incomplete = within(table).getByRole("checkbox", { name: "shop.half" });
    expect(incomplete).toBeEnabled();
  });

  it("says nothing more for a finished dump", () => {
    setLanguage("en");
    render(<RestoreTable entries={[entry("orders")]} rows={rows(1)} onRows={() => undefined} dbListId="dbs" />);
    expect(screen.queryByTestId("restore-unfinished")).toBeNull();
    expect(screen.queryByTestId("restore-problem")).toBeNull();
  });
});
