/**
 * The batches still unanswered when an earlier run ended, which it could
 * not wait for: they may have been stored after the program had gone. Each names
 * its collection and how many documents; shown above every view until the
 * user dismisses them. A record that could not be read was kept aside under
 * a name of its own, which the notice gives.
 */
import "./transfer.css";

import { useCallback, useEffect, useState } from "react";

import type { UnfinishedWrite } from "../../api";
import { Button } from "../../components/Button";
import { currentLocale, failureText, useTranslator } from "../../i18n";
import { useAppStore } from "../../state/app";
import { type LateWritesApi, lateWritesApi } from "./api";
import { importExportMessages } from "./messages";

export interface LateWritesNoticeProps {
  api?: LateWritesApi;
}

export function LateWritesNotice({ api = lateWritesApi }: LateWritesNoticeProps) {
  const t = useTranslator(importExportMessages);
  const toast = useAppStore((s) => s.toast);
  const [late, setLate] = useState<UnfinishedWrite[]>([]);
  const refresh = useCallback(() => {
    api.lateWrites().then(setLate, () => undefined);
  }, [api]);
  useEffect(refresh, [refresh]);
  if (late.length === 0) return null;
  const dismiss = () => {
    api.dismissLateWrites().then(refresh, (failure: unknown) => toast("error", failureText(failure)));
  };
  return (
    <section className="late-writes" aria-label={t("late.title")}>
      <h4>{t("late.title")}</h4>
      <ul>
        {late.map((entry, i) => (
          <li key={`${entry.db}.${entry.coll}.${entry.atMs}.${i}`}>
            {entry.keptAside !== null
              ? t("late.unreadable", {
                  name: entry.keptAside,
                  when: new Date(entry.atMs).toLocaleString(currentLocale()),
                })
              : t("late.item", {
                  ns: `${entry.db}.${entry.coll}`,
                  n: String(entry.documents),
                  what: entry.what,
                  when: new Date(entry.atMs).toLocaleString(currentLocale()),
                })}
          </li>
        ))}
      </ul>
      <Button onClick={dismiss}>{t("late.dismiss")}</Button>
    </section>
  );
}
