/** The main area after connecting: the tab bar over the contents of the open tabs. */
import { TabBar } from "../tabs/TabBar";
import { TabContent } from "../tabs/TabContent";
import "../query/editor.css";

export function Workspace() {
  return (
    <div className="workspace workspace-tabs" data-testid="workspace">
      <TabBar />
      <TabContent />
    </div>
  );
}
