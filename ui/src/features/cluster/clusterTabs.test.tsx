import { render, screen } from "@testing-library/react";
import { beforeAll, describe, expect, it, vi } from "vitest";

import { useAppStore } from "../../state/app";
import { TabBar } from "../tabs";

const server = { version: "7.0.0", topology: "Standalone", hosts: ["h:27017"], setName: null };

describe("cluster tabs", () => {
  beforeAll(() => {
    // The tab bar scrolls its active tab into view; the test page has no layout.
    Element.prototype.scrollIntoView = vi.fn();
  });

  it("name their connection, so the tabs of two servers differ", () => {
    useAppStore.setState({
      connections: [
        { connId: "c1", name: "orders-prod", server },
        { connId: "c2", name: "orders-staging", server },
      ],
      tabs: [
        { id: "t1", kind: "cluster", connId: "c1", nonce: 1 },
        { id: "t2", kind: "cluster", connId: "c2", nonce: 1 },
      ],
      activeTabId: "t1",
    });
    render(<TabBar />);
    const tabs = screen.getAllByRole("tab");
    expect(tabs.map((tab) => tab.textContent)).toEqual(["Clusterorders-prod", "Clusterorders-staging"]);
  });
});
