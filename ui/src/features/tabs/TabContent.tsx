/**
 * The contents of the open tabs. Every tab stays mounted while it is open,
 * hidden while another is active, so its state survives switching. Kinds
 * whose views are not built yet show an empty state for their kind.
 */
import { EmptyState } from "../../components/EmptyState";
import { ZapIcon } from "../../components/icons";
import { commonMessages, translator, useLang } from "../../i18n";
import { type Tab, useAppStore } from "../../state/app";
import { ClusterView } from "../cluster";
import { CollectionTab } from "../database";
import { DatabaseView } from "../database";
import { PerfView } from "../perf";
import { ShellView } from "../shell";
import { ToolsView } from "../tools";
import { tabIcon, tabTitle } from "./TabBar";

const tc = translator(commonMessages);

export function TabContent() {
  useLang();
  const tabs = useAppStore((s) => s.tabs);
  const activeTabId = useAppStore((s) => s.activeTabId);

  if (tabs.length === 0) {
    return (
      <div className="tab-content">
        <EmptyState
          icon={<ZapIcon size={28} className="accent" />}
          title={tc("app.selectTitle")}
          body={tc("app.selectBody")}
        />
      </div>
    );
  }
  return (
    <div className="tab-content">
      {tabs.map((tab) => (
        <div key={tab.id} className="tab-pane" hidden={tab.id !== activeTabId} data-testid={`pane-${tab.kind}`}>
          <TabView tab={tab} active={tab.id === activeTabId} />
        </div>
      ))}
    </div>
  );
}

function TabView({ tab, active }: { tab: Tab; active: boolean }) {
  switch (tab.kind) {
    case "collection":
      return <CollectionTab tab={tab} active={active} />;
    case "database":
      return <DatabaseView tab={tab} />;
    case "cluster":
      return <ClusterView tab={tab} active={active} />;
    case "performance":
      return <PerfView tab={tab} active={active} />;
    case "tools":
      return <ToolsView tab={tab} />;
    case "shell":
      return <ShellView tab={tab} active={active} />;
    default:
      return <EmptyState icon={tabIcon(tab.kind, 28)} title={tabTitle(tab)} />;
  }
}
