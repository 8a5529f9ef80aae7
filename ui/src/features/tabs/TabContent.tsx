/**
 * The contents of the open tabs. Every tab stays mounted while it is open,
 * hidden while another is active, so its state survives switching; each
 * kind's view comes from its row in kinds.tsx.
 */
import { EmptyState } from "../../components/EmptyState";
import { ZapIcon } from "../../components/icons";
import { commonMessages, translator, useLang } from "../../i18n";
import { useAppStore } from "../../state/app";
import { tabView } from "./kinds";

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
          {tabView(tab, tab.id === activeTabId)}
        </div>
      ))}
    </div>
  );
}
