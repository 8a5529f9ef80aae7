/** The main area after connecting: the tab bar over the contents of the open tabs. */
import "../../components/editor/editor.css";

import { TabBar } from "../tabs";
import { TabContent } from "../tabs";

export function Workspace() {
  return (
    <div className="workspace workspace-tabs" data-testid="workspace">
      <TabBar />
      <TabContent />
    </div>
  );
}
