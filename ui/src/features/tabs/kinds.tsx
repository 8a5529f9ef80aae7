/**
 * One row per kind of tab: the view it shows, its icon and its title. The
 * table is keyed by every TabKind, so a new kind fails to compile until it
 * has its row; the tab bar and the tab contents read only this table.
 */
import type { ComponentType, ReactNode } from "react";

import {
  ActivityIcon,
  DatabaseIcon,
  type IconProps,
  ServerIcon,
  TableIcon,
  TerminalIcon,
  WrenchIcon,
} from "../../components/icons";
import { translator } from "../../i18n";
import type { Tab, TabKind } from "../../state/app";
import { ClusterView } from "../cluster";
import { CollectionTab, DatabaseView } from "../database";
import { PerfView } from "../perf";
import { ShellView } from "../shell";
import { ToolsView } from "../tools";
import { tabMessages } from "./messages";

const t = translator(tabMessages);

interface TabKindRow {
  /** The tab's contents; `active` is false while another tab is shown. */
  view(tab: Tab, active: boolean): ReactNode;
  icon: ComponentType<IconProps>;
  title(tab: Tab): string;
}

const tabKinds: { readonly [K in TabKind]: TabKindRow } = {
  collection: {
    view: (tab, active) => <CollectionTab tab={tab} active={active} />,
    icon: TableIcon,
    title: (tab) => tab.coll ?? "",
  },
  database: {
    view: (tab) => <DatabaseView tab={tab} />,
    icon: DatabaseIcon,
    title: (tab) => tab.db ?? "",
  },
  performance: {
    view: (tab, active) => <PerfView tab={tab} active={active} />,
    icon: ActivityIcon,
    title: () => t("tab.performance"),
  },
  cluster: {
    view: (tab, active) => <ClusterView tab={tab} active={active} />,
    icon: ServerIcon,
    title: () => t("tab.cluster"),
  },
  tools: {
    view: (tab) => <ToolsView tab={tab} />,
    icon: WrenchIcon,
    title: () => t("tab.tools"),
  },
  shell: {
    view: (tab, active) => <ShellView tab={tab} active={active} />,
    icon: TerminalIcon,
    title: (tab) => (tab.db !== undefined && tab.db !== "" ? `${t("tab.shell")} · ${tab.db}` : t("tab.shell")),
  },
};

export function tabView(tab: Tab, active: boolean): ReactNode {
  return tabKinds[tab.kind].view(tab, active);
}

export function tabIcon(kind: TabKind, size = 14): ReactNode {
  const Icon = tabKinds[kind].icon;
  return <Icon size={size} />;
}

export function tabTitle(tab: Tab): string {
  return tabKinds[tab.kind].title(tab);
}
