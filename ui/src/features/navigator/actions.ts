/**
 * The structural operations shared by the navigator and the database view:
 * dropping a database or a collection after a typed confirmation, closing
 * the tabs of what went away and reloading the connection's tree. Failures
 * show as toasts.
 */
import { type NavigatorApi, navigatorApi, type Ns } from "../../api/navigator";
import { commonMessages, failureText, nameChallenge, translator } from "../../i18n";
import { type NavigatorFrame, pageNavigatorFrame } from "./frame";
import { navigatorMessages } from "./messages";

const t = translator(navigatorMessages);
const tc = translator(commonMessages);

/** Closes the tabs of one collection. */
export function closeCollectionTabsIn(frame: Pick<NavigatorFrame, "closeTabsWhere">, ns: Ns): void {
  frame.closeTabsWhere((tab) => tab.connId === ns.connId && tab.db === ns.db && tab.coll === ns.coll);
}

export async function dropDatabaseWith(
  api: NavigatorApi,
  frame: NavigatorFrame,
  connId: string,
  db: string,
): Promise<void> {
  const confirmed = await frame.confirm({
    title: t("sidebar.dropDbTitle"),
    message: t("sidebar.dropDbMessage", { db }),
    danger: true,
    confirmText: t("sidebar.dropDb"),
    challenge: nameChallenge("db", db),
  });
  if (!confirmed) return;
  try {
    await api.dropDatabase(connId, db);
    frame.closeTabsWhere((tab) => tab.connId === connId && tab.db === db);
    frame.toast("success", t("sidebar.dbDropped", { db }));
    frame.refresh(connId);
  } catch (error) {
    frame.toast("error", failureText(error));
  }
}

/** From the navigator a toast reports the drop; the database view drops silently. */
export async function dropCollectionWith(
  api: NavigatorApi,
  frame: NavigatorFrame,
  ns: Ns,
  from: "navigator" | "database",
): Promise<void> {
  const full = `${ns.db}.${ns.coll}`;
  const confirmed = await frame.confirm({
    title: t("sidebar.dropColl"),
    message: from === "navigator" ? t("sidebar.dropCollMessage", { ns: full }) : t("dbview.dropMessage", { ns: full }),
    danger: true,
    confirmText: from === "navigator" ? t("sidebar.dropColl") : tc("common.delete"),
    challenge: nameChallenge("coll", ns.coll),
  });
  if (!confirmed) return;
  try {
    await api.dropCollection(ns);
    closeCollectionTabsIn(frame, ns);
    if (from === "navigator") frame.toast("success", t("sidebar.collDropped", { name: ns.coll }));
    frame.refresh(ns.connId);
  } catch (error) {
    frame.toast("error", failureText(error));
  }
}

/** Drops a collection over the page's bridge. */
export function dropCollection(ns: Ns, from: "navigator" | "database"): Promise<void> {
  return dropCollectionWith(navigatorApi, pageNavigatorFrame, ns, from);
}
