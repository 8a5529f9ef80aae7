import { render, screen, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";

import { installFakeBridge } from "../../api/fakeBridge";
import { useAppStore } from "../../state/app";
import { TabContent } from "./TabContent";

describe("a tab whose view is still loading", () => {
  it("shows the loading sign in its pane until the view is there", async () => {
    const fake = installFakeBridge();
    fake.on("list_collections", () => []);
    useAppStore.setState({
      tabs: [{ id: "t1", kind: "database", connId: "c1", db: "shop", nonce: 1 }],
      activeTabId: "t1",
    });
    render(<TabContent />);

    // The view's code is fetched on first use: meanwhile the pane is not blank.
    const pane = screen.getByTestId("pane-database");
    const sign = within(pane).getByRole("status");
    expect(sign).toHaveAttribute("aria-busy", "true");
    expect(sign.querySelector(".spinner")).not.toBeNull();

    // Once loaded, the view takes the pane and the sign is gone.
    expect(await within(pane).findByText("Database has no collections")).toBeInTheDocument();
    expect(within(pane).queryByTestId("tab-loading")).toBeNull();
  });
});
