/** The operations, slow-operations and pattern sub-views of the performance tab, and its detail dialog. */
import { useMemo } from "react";

import type { CurrentOp, SlowOp } from "../../api";
import { Button, IconButton } from "../../components/Button";
import { QueryEditor } from "../../components/editor/QueryEditor";
import { Checkbox } from "../../components/forms";
import { TrashIcon } from "../../components/icons";
import { Modal } from "../../components/Modal";
import { currentLocale, failureText, useTranslator } from "../../i18n";
import { formatNumber, formatSeconds, NO_VALUE } from "../../lib/format";
import { Namespace, openableRow } from "../../lib/openableRow";
import { shellText } from "../../lib/values";
import { useAppStore } from "../../state/app";
import { analysisMessages } from "../analysis/messages";
import type { PerfApi } from "./api";
import { perfMessages } from "./messages";
import { digitsOnly, filterSlow, slowMsValue } from "./model";
import { type PerfStore, usePerf } from "./store";

interface PaneProps {
  store: PerfStore;
  api: PerfApi;
  connId: string;
}

/** 850.5 ms under a second, the duration from there on. */
function opTime(op: Pick<CurrentOp, "secsRunning" | "microsecsRunning">): string {
  if (op.microsecsRunning >= 1_000_000) return formatSeconds(op.secsRunning);
  return `${formatNumber(op.microsecsRunning / 1000, 1)} ms`;
}

function timeOfDay(t: unknown): string {
  const ms = typeof t === "number" ? t : typeof t === "string" ? Date.parse(t) : NaN;
  if (!Number.isFinite(ms)) return NO_VALUE;
  return new Date(ms).toLocaleTimeString(currentLocale());
}

export function OpsPane({ store, api, connId }: PaneProps) {
  const t = useTranslator(perfMessages);
  const ops = usePerf(store, (s) => s.view.shown.ops);
  const includeIdle = usePerf(store, (s) => s.includeIdle);
  const confirm = useAppStore((s) => s.confirm);
  const toast = useAppStore((s) => s.toast);

  async function kill(op: CurrentOp) {
    const yes = await confirm({
      title: t("perf.kill.title"),
      message: t("perf.kill.message", {
        opid: shellText(op.opid),
        op: op.op,
        ns: op.ns || "?",
        duration: formatSeconds(op.secsRunning),
      }),
      danger: true,
      focusCancel: true,
      confirmText: t("perf.kill.confirm"),
    });
    if (!yes) return;
    try {
      await api.killOp(connId, op.opid);
      toast("success", t("perf.kill.done"));
    } catch (failure) {
      toast("error", failureText(failure));
    }
  }

  return (
    <section className="perf-pane">
      <div className="perf-pane-head">
        <h3>{t("perf.ops.title")}</h3>
        <Checkbox
          checked={includeIdle}
          onChange={(value) => store.getState().set({ includeIdle: value })}
          label={t("perf.ops.includeIdle")}
        />
      </div>
      {ops.length === 0 ? (
        <p className="muted">{t("perf.ops.empty")}</p>
      ) : (
        <table className="perf-table perf-rows" data-testid="perf-ops">
          <thead>
            <tr>
              <th>{t("perf.ops.op")}</th>
              <th>{t("perf.namespace")}</th>
              <th>{t("perf.ops.time")}</th>
              <th>{t("perf.ops.client")}</th>
              <th>{t("perf.ops.plan")}</th>
              <th aria-hidden="true" />
            </tr>
          </thead>
          <tbody>
            {ops.map((op) => (
              <tr
                key={shellText(op.opid)}
                {...openableRow(() =>
                  store
                    .getState()
                    .set({ detail: { title: t("perf.ops.detail", { opid: shellText(op.opid) }), body: op.raw } }),
                )}
              >
                <td>
                  {op.op}
                  {op.waitingForLock && <span className="perf-warn perf-lock">{t("perf.ops.waitingForLock")}</span>}
                </td>
                <td className="mono perf-ns">
                  <Namespace ns={op.ns} />
                </td>
                <td>{opTime(op)}</td>
                <td>{op.appName || op.client}</td>
                <td className="mono">{op.planSummary}</td>
                <td className="perf-kill">
                  <IconButton
                    danger
                    title={t("perf.kill.confirm")}
                    onClick={(event) => {
                      event.stopPropagation();
                      void kill(op);
                    }}
                  >
                    <TrashIcon size={14} />
                  </IconButton>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </section>
  );
}

function durationTone(ms: number): string {
  if (ms >= 1000) return "perf-danger";
  if (ms >= 300) return "perf-warn";
  return "";
}

export function SlowPane({ store, api, connId }: PaneProps) {
  const t = useTranslator(perfMessages);
  const ta = useTranslator(analysisMessages);
  const slow = usePerf(store, (s) => s.view.shown.slow);
  const filter = usePerf(store, (s) => s.filter);
  const slowMs = usePerf(store, (s) => s.slowMs);
  const toast = useAppStore((s) => s.toast);
  const listed = useMemo(() => filterSlow(slow, filter), [slow, filter]);

  async function apply() {
    const value = slowMsValue(slowMs);
    if (value === null) return;
    try {
      const prev = await api.setSlowMs(connId, value);
      store.getState().set({ appliedSlowMs: String(value) });
      toast("success", t("perf.slowms.changed", { prev: prev ?? "?", ms: value }));
    } catch (failure) {
      // Refused (a capture runs, or the server said no): the server keeps its
      // threshold, and so does the field.
      store.getState().set({ slowMs: store.getState().appliedSlowMs });
      toast("error", failureText(failure));
    }
  }

  function open(op: SlowOp) {
    const title = t("perf.slow.detail", { op: op.op, ns: op.ns, ms: formatNumber(op.durationMs) });
    store.getState().set({ detail: { title, body: op.command } });
  }

  return (
    <section className="perf-pane">
      <div className="perf-pane-head">
        <div>
          <h3>{t("perf.slow.title")}</h3>
          <div className="muted">{t("perf.slow.subtitle", { count: formatNumber(slow.length) })}</div>
        </div>
        <div className="perf-slow-tools">
          <input
            className="field"
            value={filter}
            placeholder={t("perf.slow.filter")}
            aria-label={t("perf.slow.filter")}
            onChange={(event) => store.getState().set({ filter: event.target.value })}
          />
          <label className="perf-slowms">
            <span>slowms</span>
            <input
              className="field"
              inputMode="numeric"
              value={slowMs}
              onChange={(event) => store.getState().set({ slowMs: digitsOnly(event.target.value) })}
              onKeyDown={(event) => {
                if (event.key === "Enter") void apply();
              }}
            />
          </label>
          <Button onClick={() => void apply()}>{t("perf.slow.apply")}</Button>
          <Button onClick={() => store.getState().clearSlow()}>{t("perf.slow.clear")}</Button>
        </div>
      </div>
      {listed.length === 0 ? (
        <p className="muted">{t("perf.slow.empty")}</p>
      ) : (
        <div className="perf-scroll">
          <table className="perf-table perf-rows perf-fit" data-testid="perf-slow">
            <thead>
              <tr>
                <th>{t("perf.slow.when")}</th>
                <th>{t("perf.ops.op")}</th>
                <th>{t("perf.namespace")}</th>
                <th>{t("perf.slow.duration")}</th>
                <th>{t("perf.ops.plan")}</th>
                <th>{t("perf.slow.docsExamined")}</th>
                <th>{t("perf.slow.keysExamined")}</th>
                <th>{t("perf.slow.returned")}</th>
                <th>{t("perf.slow.app")}</th>
                <th aria-hidden="true" />
              </tr>
            </thead>
            <tbody>
              {listed.map((op, i) => (
                <tr key={i} {...openableRow(() => open(op))}>
                  <td>{timeOfDay(op.t)}</td>
                  <td>{op.op}</td>
                  <td className="mono perf-ns">
                    <Namespace ns={op.ns} />
                  </td>
                  <td className={durationTone(op.durationMs)}>{formatNumber(op.durationMs)} ms</td>
                  <td className={op.planSummary.includes("COLLSCAN") ? "mono perf-danger" : "mono muted"}>
                    {op.planSummary || NO_VALUE}
                  </td>
                  <td>{formatNumber(op.docsExamined)}</td>
                  <td>{formatNumber(op.keysExamined)}</td>
                  <td>{formatNumber(op.nreturned)}</td>
                  <td>{op.appName || op.client}</td>
                  <td>
                    <Button
                      size="sm"
                      variant={op.planSummary.includes("COLLSCAN") || op.hasSortStage ? "primary" : "default"}
                      title={ta("slow.analyzeTip")}
                      onClick={(event) => {
                        event.stopPropagation();
                        store.getState().set({ analysed: op });
                      }}
                    >
                      {ta("slow.analyze")}
                    </Button>
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
    </section>
  );
}

export function DetailModal({ title, body, onClose }: { title: string; body: unknown; onClose: () => void }) {
  return (
    <Modal title={title} onClose={onClose} width={820} testId="perf-detail">
      <QueryEditor value={shellText(body)} readOnly height={480} />
    </Modal>
  );
}
