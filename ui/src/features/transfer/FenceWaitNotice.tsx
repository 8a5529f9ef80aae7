/**
 * The writers that wait for the last batches of an import or restore, or
 * for another write whose caller stopped waiting for it, before they write
 * (a drop, a save, another job): each names who waits, on which namespace,
 * for whose writes and how many documents may still land, with a Cancel
 * button that ends that wait (the writer then writes nothing) and, once
 * the server of those writes cannot say whether they may still land, a Go
 * ahead button that lets the writer write knowingly. Shown above every
 * view while any wait lasts.
 */
import "./transfer.css";

import { useCallback, useState } from "react";

import type { FenceWait } from "../../api";
import { Button } from "../../components/Button";
import { useBackendEvent } from "../../hooks/useBackendEvent";
import { failureText, useTranslator, writerText } from "../../i18n";
import { formatNumber } from "../../lib/format";
import { useAppStore } from "../../state/app";
import { type FenceWaitApi, fenceWaitApi } from "./api";
import { importExportMessages } from "./messages";

export interface FenceWaitNoticeProps {
  api?: FenceWaitApi;
}

export function FenceWaitNotice({ api = fenceWaitApi }: FenceWaitNoticeProps) {
  const t = useTranslator(importExportMessages);
  const toast = useAppStore((s) => s.toast);
  const [waits, setWaits] = useState<FenceWait[]>([]);
  const onWait = useCallback((wait: FenceWait) => {
    setWaits((current) => {
      const others = current.filter((w) => w.waitId !== wait.waitId);
      return wait.ended ? others : [...others, wait];
    });
  }, []);
  useBackendEvent("fence-wait", onWait);
  if (waits.length === 0) return null;
  const settle = (call: Promise<boolean>) => {
    call.then(
      () => undefined,
      (failure: unknown) => toast("error", failureText(failure)),
    );
  };
  const cancel = (waitId: string) => settle(api.cancelFenceWait(waitId));
  const goAhead = (waitId: string) => settle(api.goAheadFenceWait(waitId));
  return (
    <section className="late-writes" aria-label={t("fence.title")} aria-live="polite">
      <h4>{t("fence.title")}</h4>
      <ul>
        {waits.map((wait) => {
          const ns = wait.coll === "" ? wait.db : `${wait.db}.${wait.coll}`;
          const writer = t(`fence.writer.${wait.writer}`);
          // Whose writes are awaited, in the words the cancelled wait's error uses too.
          const what = writerText(wait.what);
          return (
            <li key={wait.waitId} className="fence-wait">
              <span>
                {t("fence.item", { writer, ns, what, n: wait.documents, count: formatNumber(wait.documents) })}
                {wait.mayGoAhead && ` ${t("fence.unknown")}`}
              </span>
              {wait.mayGoAhead && (
                <Button onClick={() => goAhead(wait.waitId)} aria-label={t("fence.goAheadLabel", { writer, ns })}>
                  {t("fence.goAhead")}
                </Button>
              )}
              <Button onClick={() => cancel(wait.waitId)} aria-label={t("fence.cancelLabel", { writer, ns })}>
                {t("fence.cancel")}
              </Button>
            </li>
          );
        })}
      </ul>
    </section>
  );
}
