/**
 * The captures cut short whose settings may still be on their servers: each
 * names its server and what goes back, and lets the user put the settings
 * back on a connection of their choice or dismiss the record. Shown above
 * every view while any is left.
 */
import "./capture.css";

import { useCallback, useEffect, useState } from "react";

import type { LeftCapture } from "../../api";
import { Button } from "../../components/Button";
import { useBackendEvent } from "../../hooks/useBackendEvent";
import { currentLocale, failureText, useTranslator } from "../../i18n";
import type { KeyOf, Translate } from "../../i18n/translator";
import { formatNumber } from "../../lib/format";
import { useAppStore } from "../../state/app";
import { type PatternsApi, patternsApi } from "./api";
import { captureMessages } from "./messages";

type LeftApi = Pick<PatternsApi, "leftCaptures" | "putBackLeft" | "dismissLeft">;

export interface LeftCapturesNoticeProps {
  api?: LeftApi;
}

export function LeftCapturesNotice({ api = patternsApi }: LeftCapturesNoticeProps) {
  const t = useTranslator(captureMessages);
  const [left, setLeft] = useState<LeftCapture[]>([]);
  const refresh = useCallback(() => {
    api.leftCaptures().then(setLeft, () => undefined);
  }, [api]);
  useEffect(refresh, [refresh]);
  useBackendEvent("capture-left", refresh);
  useBackendEvent("capture-restored", refresh);
  if (left.length === 0) return null;
  return (
    <section className="capture-left" aria-label={t("left.title")}>
      <h4>{t("left.title")}</h4>
      <ul className="capture-left-list">
        {left.map((entry) => (
          <LeftItem key={entry.id} entry={entry} api={api} onDone={refresh} />
        ))}
      </ul>
    </section>
  );
}

function LeftItem({ entry, api, onDone }: { entry: LeftCapture; api: LeftApi; onDone: () => void }) {
  const t = useTranslator(captureMessages);
  const connections = useAppStore((s) => s.connections);
  const toast = useAppStore((s) => s.toast);
  const confirm = useAppStore((s) => s.confirm);
  const [chosen, setChosen] = useState<string>("");
  const [busy, setBusy] = useState(false);
  const connId = connections.some((c) => c.connId === chosen) ? chosen : (connections[0]?.connId ?? "");
  const values = {
    server: entry.server,
    ms: formatNumber(entry.previousSlowMs),
    rate: rateText(entry.previousSampleRate),
  };
  const text = entry.handed
    ? t("left.handed", values)
    : entry.atMs === null
      ? t("left.item", values)
      : t("left.itemSince", {
          ...values,
          when: new Date(entry.atMs).toLocaleString(currentLocale()),
        });
  const holds = nowText(entry, t);
  const act = (work: () => Promise<void>) => {
    setBusy(true);
    work()
      .then(onDone, (failure: unknown) => toast("error", failureText(failure)))
      .finally(() => setBusy(false));
  };
  return (
    <li className="capture-left-item">
      <p>{text}</p>
      <p className="capture-left-now">{holds}</p>
      <p className="capture-left-hint">
        {entry.handed ? t("left.handedHint", values) : entry.recognisable ? t("left.auto") : t("left.manual")}
      </p>
      <div className="capture-left-actions">
        {connections.length === 0 ? (
          <span className="capture-left-hint">{t("left.noConnection")}</span>
        ) : (
          <>
            <label>
              {t("left.connection")}{" "}
              <select value={connId} onChange={(e) => setChosen(e.target.value)} disabled={busy}>
                {connections.map((c) => (
                  <option key={c.connId} value={c.connId}>
                    {c.name}
                  </option>
                ))}
              </select>
            </label>
            <Button size="sm" loading={busy} onClick={() => act(() => api.putBackLeft(entry.id, connId))}>
              {t("left.putBack")}
            </Button>
          </>
        )}
        <Button
          size="sm"
          variant="ghost"
          disabled={busy}
          onClick={() => {
            void confirm({
              title: t("left.dismissTitle"),
              message: t("left.dismissConfirm", { server: entry.server, keeps: holds }),
              confirmText: t("left.dismiss"),
              danger: true,
            }).then((yes) => {
              if (yes) act(() => api.dismissLeft(entry.id));
            });
          }}
        >
          {t("left.dismiss")}
        </Button>
      </div>
    </li>
  );
}

/** What is known of the server now: the settings it held when last read, or that it was not read. */
function nowText(entry: LeftCapture, t: Translate<KeyOf<typeof captureMessages>>): string {
  if (entry.nowSlowMs === null || entry.nowSampleRate === null || entry.nowAtMs === null) return t("left.nowUnknown");
  const values = {
    ms: formatNumber(entry.nowSlowMs),
    rate: rateText(entry.nowSampleRate),
    when: new Date(entry.nowAtMs).toLocaleString(currentLocale()),
  };
  return entry.nowSlowMs === 0 ? t("left.nowLogsAll", values) : t("left.nowHolds", values);
}

/**
 * A sample rate as the user set it. A capture sets the chosen rate moved by
 * less than 0.00013 (so that the server can be told to hold that capture's
 * rate and no other); such a rate, with more than six decimals, is shown as
 * chosen, to three decimals. Any other rate is shown as the server holds it.
 */
function rateText(rate: number): string {
  if (Number(rate.toFixed(6)) === rate) return String(rate);
  return String(Number(rate.toFixed(3)));
}
