/**
 * The structural operations shared by the navigator and the database view:
 * dropping a database or a collection after a typed confirmation, closing
 * the tabs of what went away and reloading the connection's tree.
 */
import { commonMessages, failureText, nameChallenge, translator } from "../../i18n";
import { useAppStore } from "../../state/app";
import { connectMessages } from "../connect/messages";
import { navigatorApi, type Ns } from "./api";
import { closeCollectionTabsIn } from "./store";

const t = translator(connectMessages);
const tc = translator(commonMessages);

export async function dropDatabase(connId: string, db: string): Promise<void> {
  const store = useAppStore.getState();
  const confirmed = await store.confirm({
    title: t("sidebar.dropDbTitle"),
    message: t("sidebar.dropDbMessage", { db }),
    danger: true,
    confirmText: t("sidebar.dropDb"),
    challenge: nameChallenge("db", db),
  });
  if (!confirmed) return;
  try {
    await navigatorApi.dropDatabase(connId, db);
    store.closeTabsWhere((tab) => tab.connId === connId && tab.db === db);
    store.toast("success", t("sidebar.dbDropped", { db }));
    store.refresh(connId);
  } catch (error) {
    store.toast("error", failureText(error));
  }
}

/** From the navigator a toast reports the drop; the database view drops silently. */
export async function dropCollection(ns: Ns, from: "navigator" | "database"): Promise<void> {
  const store = useAppStore.getState();
  const full = `${ns.db}.${ns.coll}`;
  const confirmed = await store.confirm({
    title: t("sidebar.dropColl"),
    message: from === "navigator" ? t("sidebar.dropCollMessage", { ns: full }) : t("dbview.dropMessage", { ns: full }),
    danger: true,
    confirmText: from === "navigator" ? t("sidebar.dropColl") : tc("common.delete"),
    challenge: nameChallenge("coll", ns.coll),
  });
  if (!confirmed) return;
  try {
    await navigatorApi.dropCollection(ns);
    closeCollectionTabsIn(store, ns);
    if (from === "navigator") store.toast("success", t("sidebar.collDropped", { name: ns.coll }));
    store.refresh(ns.connId);
  } catch (error) {
    store.toast("error", failureText(error));
  }
}
