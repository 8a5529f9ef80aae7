/**
 * One row per kind of tab: the view it shows, its icon and its title. The
 * table is keyed by every TabKind, so a new kind fails to compile until it
 * has its row; the tab bar and the tab contents read only this table.
 */
import { type ComponentType, lazy, type ReactNode, Suspense } from "react";

import { Spinner } from "../../components/Button";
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
import { tabMessages } from "./messages";

const t = translator(tabMessages);

// The views of the tabs are not in the code the page starts with: they
// load once the first screen is up (tabViewLoaders), or with the first
// tab that shows one, whichever comes first.
const load = {
  cluster: () => import("../cluster"),
  database: () => import("../database"),
  perf: () => import("../perf"),
  shell: () => import("../shell"),
  tools: () => import("../tools"),
};
const ClusterView = lazy(() => load.cluster().then((m) => ({ default: m.ClusterView })));
const CollectionTab = lazy(() => load.database().then((m) => ({ default: m.CollectionTab })));
const DatabaseView = lazy(() => load.database().then((m) => ({ default: m.DatabaseView })));
const PerfView = lazy(() => load.perf().then((m) => ({ default: m.PerfView })));
const ShellView = lazy(() => load.shell().then((m) => ({ default: m.ShellView })));
const ToolsView = lazy(() => load.tools().then((m) => ({ default: m.ToolsView })));

/** The loaders of the tabs' views, the collection's first: preloaded once the first screen is up (lib/lazyPart). */
export const tabViewLoaders = [load.database, load.perf, load.cluster, load.tools, load.shell];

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

/** What a tab shows while the code of its view is still loading. */
function TabLoading() {
  return (
    <div className="tab-loading" role="status" aria-busy="true" data-testid="tab-loading">
      <Spinner />
    </div>
  );
}

export function tabView(tab: Tab, active: boolean): ReactNode {
  return <Suspense fallback={<TabLoading />}>{tabKinds[tab.kind].view(tab, active)}</Suspense>;
}

export function tabIcon(kind: TabKind, size = 14): ReactNode {
  const Icon = tabKinds[kind].icon;
  return <Icon size={size} />;
}

export function tabTitle(tab: Tab): string {
  return tabKinds[tab.kind].title(tab);
}
