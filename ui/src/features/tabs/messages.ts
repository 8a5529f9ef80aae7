// Texts of the tab bar (also the names of the tab kinds on screen), in Portuguese, English, Spanish and Simplified Chinese.
// The English table gives the keys; the others must have exactly the same.
import { dictionary, type Messages } from "../../i18n/translator";

const en = {
  "tab.performance": "Performance",
  "tab.cluster": "Cluster",
  "tab.tools": "Tools",
  "tab.shell": "Shell",
};

type Key = keyof typeof en;

const pt = (): Messages<Key> => ({
  "tab.performance": "Desempenho",
  "tab.cluster": "Cluster",
  "tab.tools": "Ferramentas",
  "tab.shell": "Shell",
});

const es = (): Messages<Key> => ({
  "tab.performance": "Rendimiento",
  "tab.cluster": "Clúster",
  "tab.tools": "Herramientas",
  "tab.shell": "Shell",
});

const zh = (): Messages<Key> => ({
  "tab.performance": "性能",
  "tab.cluster": "集群",
  "tab.tools": "工具",
  "tab.shell": "Shell",
});

export const tabMessages = dictionary(pt, en, es, zh);
