/** One query pattern: a summary line that opens its details, reasons, databases, index suggestion and sample. */
import type { PatternServer, QueryPattern } from "../../api";
import { Button } from "../../components/Button";
import { Badge } from "../../components/EmptyState";
import { AlertTriangleIcon, ChevronDownIcon, ChevronRightIcon } from "../../components/icons";
import { type KeyOf, useTranslator } from "../../i18n";
import { formatNumber } from "../../lib/format";
import { captureMessages } from "./messages";
import { avgText, missingTargets } from "./model";

type Key = KeyOf<typeof captureMessages>;

const KIND_TONE = { slow: "danger", fastImprovable: "warn", ok: "default" } as const;

export interface PatternCardProps {
  pattern: QueryPattern;
  /** The report's servers: connections that reach one server share its databases. */
  servers?: readonly PatternServer[];
  /** Percent of the observed time. */
  share: number;
  expanded: boolean;
  creating: boolean;
  onToggle(): void;
  onCreateAll(): void;
  onCopyScript(): void;
  onAnalyze(): void;
}

export function PatternCard({
  pattern: p,
  servers = [],
  share,
  expanded,
  creating,
  onToggle,
  onCreateAll,
  onCopyScript,
  onAnalyze,
}: PatternCardProps) {
  const t = useTranslator(captureMessages);
  const multi = p.dbCount > 1 && p.kind !== "ok";
  const missing = missingTargets(p, servers).length;
  const have = Math.max(0, p.dbCount - missing);
  return (
    <li className={multi ? "pat-card pat-multi" : "pat-card"} data-testid="pattern">
      <button type="button" className="pat-summary" aria-expanded={expanded} onClick={onToggle}>
        {expanded ? <ChevronDownIcon size={14} /> : <ChevronRightIcon size={14} />}
        <Badge tone={KIND_TONE[p.kind] ?? "default"}>{t(`kind.${p.kind}` as Key)}</Badge>
        <span className="pat-op">{p.op}</span>
        <span className="mono pat-coll">{p.coll}</span>
        <Badge tone={p.dbCount > 1 ? "warn" : "default"}>{t("dbs", { n: p.dbCount })}</Badge>
        {p.serverCount > 1 && <Badge tone="info">{t("servers", { n: p.serverCount })}</Badge>}
        <span className="mono muted pat-shape" title={p.shape}>
          {p.shape}
        </span>
        <span className="pat-figures">
          <Figure label={t("executions")} value={formatNumber(p.executions)} />
          <Figure label={t("avg")} value={`${avgText(p.avgMs)} ms`} />
          <Figure label={t("total")} value={`${formatNumber(p.totalMs)} ms`} />
        </span>
      </button>
      {expanded && (
        <div className="pat-details">
          {multi && (
            <p className="pat-fix warn">
              <AlertTriangleIcon size={14} /> {t("fixOnce", { n: p.dbCount })}
            </p>
          )}
          <div>
            <div className="pat-label">{t("shape")}</div>
            <pre className="mono selectable pat-shape-full">{p.shape || t("none")}</pre>
          </div>
          {p.reasons.length > 0 && (
            <ul className="pat-reasons">
              {p.reasons.map((reason) => (
                <li key={reason}>
                  {t(`reason.${reason}` as Key, {
                    docs: formatNumber(p.docsExamined),
                    returned: formatNumber(p.returned),
                    execs: formatNumber(p.executions),
                    share: formatNumber(share, 0),
                  })}
                </li>
              ))}
            </ul>
          )}
          <div className="pat-line">
            <span>
              {t("max")} {formatNumber(p.maxMs)} ms
            </span>
            {p.slowExecutions > 0 && <span className="danger">{t("slowExecs", { n: p.slowExecutions })}</span>}
            {p.plans.length > 0 && (
              <span className="mono">
                {t("plans")} {p.plans.join(" · ")}
              </span>
            )}
          </div>
          <div className="pat-where">
            <table className="pat-table" data-testid="pattern-databases">
              <thead>
                <tr>
                  <th>{t("col.server")}</th>
                  <th>{t("col.db")}</th>
                  <th>{t("col.execs")}</th>
                  <th>{t("col.total")}</th>
                  {p.suggestion && <th>{t("col.index")}</th>}
                </tr>
              </thead>
              <tbody>
                {p.databases.map((d) => (
                  <tr key={`${d.connId}\u0000${d.db}`}>
                    <td>{d.server}</td>
                    <td className="mono">{d.db}</td>
                    <td>{formatNumber(d.executions)}</td>
                    <td>{formatNumber(d.totalMs)} ms</td>
                    {p.suggestion && (
                      <td>
                        {d.existingIndex !== null ? (
                          <span className="accent">{t("index.exists", { name: d.existingIndex })}</span>
                        ) : d.indexCheckFailed ? (
                          <span className="muted">{t("index.unknown")}</span>
                        ) : (
                          <span className="warn">{t("index.missing")}</span>
                        )}
                      </td>
                    )}
                  </tr>
                ))}
              </tbody>
            </table>
            <List title={t("apps")} items={p.apps} empty={t("none")} />
            <List title={t("hosts")} items={p.hosts} empty={t("none")} mono />
          </div>
          {p.suggestion && (
            <section className="pat-suggestion">
              <div className="pat-label">{t("suggestion")}</div>
              <div className="mono selectable">
                {p.suggestion.keysText} · {p.suggestion.name}
              </div>
              <div className="muted">{t("index.status", { have, total: p.dbCount })}</div>
              <div className="pat-actions">
                {missing > 0 && (
                  <Button variant="primary" loading={creating} onClick={onCreateAll}>
                    {t("createAll", { n: missing })}
                  </Button>
                )}
                <Button onClick={onCopyScript}>{t("copyScript")}</Button>
              </div>
            </section>
          )}
          <div className="pat-actions">
            <Button onClick={onAnalyze}>{t("analyzeSample")}</Button>
          </div>
        </div>
      )}
    </li>
  );
}

function Figure({ label, value }: { label: string; value: string }) {
  return (
    <span className="pat-figure">
      <span className="muted">{label}</span> {value}
    </span>
  );
}

function List({
  title,
  items,
  empty,
  mono = false,
}: {
  title: string;
  items: string[];
  empty: string;
  mono?: boolean;
}) {
  return (
    <div className="pat-list">
      <div className="pat-label">{title}</div>
      {items.length === 0 ? (
        <div className="muted">{empty}</div>
      ) : (
        items.map((item) => (
          <div key={item} className={mono ? "mono" : undefined}>
            {item}
          </div>
        ))
      )}
    </div>
  );
}
