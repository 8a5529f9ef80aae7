/** The replication panel of the cluster view: members of a replica set, shards of a mongos, or why there are none. */
import { Fragment, type ReactNode, useLayoutEffect, useRef, useState } from "react";

import type { ReplMember, ReplStatus } from "../../api";
import { Button, Spinner } from "../../components/Button";
import { QueryEditor } from "../../components/editor/QueryEditor";
import { Badge } from "../../components/EmptyState";
import { ErrorBox } from "../../components/ErrorBox";
import { useNarrowerThan } from "../../hooks/useNarrowerThan";
import { currentLocale, failureText, useLang, useTranslator } from "../../i18n";
import type { KeyOf, Translate } from "../../i18n/translator";
import { formatNumber, formatSeconds, NO_VALUE } from "../../lib/format";
import { shellText } from "../../lib/values";
import { clusterMessages } from "./messages";
import { effectiveLag, lagText, lagTone, stateTone } from "./model";

const date = (ms: number | null) => (ms === null ? NO_VALUE : new Date(ms).toLocaleString(currentLocale()));
const time = (ms: number | null) => (ms === null ? NO_VALUE : new Date(ms).toLocaleTimeString(currentLocale()));

export function ReplPanel({ repl, error }: { repl: ReplStatus | null; error: string }) {
  const t = useTranslator(clusterMessages);
  const [raw, setRaw] = useState(false);

  if (!repl) {
    return (
      <section className="cluster-panel" data-testid="cluster-repl">
        {error ? (
          <ErrorBox text={error} />
        ) : (
          <div className="cluster-loading">
            <Spinner /> {t("cluster.rs.loading")}
          </div>
        )}
      </section>
    );
  }

  if (repl.kind === "standalone" || repl.kind === "uninitialized") {
    const standalone = repl.kind === "standalone";
    return (
      <section className="cluster-panel" data-testid="cluster-repl">
        <ErrorBox text={error} />
        <h3>{t(standalone ? "cluster.standalone.title" : "cluster.uninit.title")}</h3>
        <p className="muted">{t(standalone ? "cluster.standalone.body" : "cluster.uninit.body")}</p>
        {repl.message && <div className="mono cluster-message">{repl.message}</div>}
      </section>
    );
  }

  const rawToggle = (
    show: "cluster.rs.showRaw" | "cluster.rs.showRawShards",
    hide: "cluster.rs.hideRaw" | "cluster.rs.hideRawShards",
  ) => (
    <Button variant="ghost" onClick={() => setRaw(!raw)}>
      {t(raw ? hide : show)}
    </Button>
  );
  const rawView = raw && <QueryEditor value={shellText(repl.raw)} readOnly height={440} />;

  if (repl.kind === "mongos") {
    const shards = repl.shards ?? [];
    return (
      <section className="cluster-panel" data-testid="cluster-repl">
        <div className="cluster-panel-head">
          <h3>{t("cluster.mongos.title")}</h3>
          <span className="muted">{t("cluster.mongos.shards", { n: shards.length })}</span>
          {repl.balancerMode && (
            <Badge tone={repl.balancerMode === "full" ? "accent" : "warn"}>
              {t("cluster.mongos.balancer", { mode: repl.balancerMode })}
            </Badge>
          )}
          {rawToggle("cluster.rs.showRawShards", "cluster.rs.hideRawShards")}
        </div>
        <p className="muted">{t("cluster.mongos.body")}</p>
        <ErrorBox text={repl.partialError ? failureText(repl.partialError) : error} />
        {shards.length > 0 && (
          <table className="cluster-table">
            <thead>
              <tr>
                <th>{t("cluster.col.shard")}</th>
                <th>{t("cluster.col.hosts")}</th>
                <th>{t("cluster.col.state")}</th>
              </tr>
            </thead>
            <tbody>
              {shards.map((shard) => (
                <tr key={shard.id}>
                  <td className="mono">{shard.id}</td>
                  <td className="mono cluster-cut" title={shard.host}>
                    {shard.host}
                  </td>
                  <td>
                    {shard.draining ? (
                      <Badge tone="warn">{t("cluster.mongos.draining")}</Badge>
                    ) : shard.state === null ? (
                      NO_VALUE
                    ) : (
                      <Badge tone={shard.state === 1 ? "accent" : "default"}>
                        {t("cluster.mongos.state", { state: shard.state })}
                      </Badge>
                    )}
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
        {rawView}
      </section>
    );
  }

  const maxLag = repl.maxLagSecs;
  const reference = repl.dateMs ?? repl.fetchedAtMs;
  return (
    <section className="cluster-panel" data-testid="cluster-repl">
      <div className="cluster-panel-head">
        <h3>{t("cluster.rs.title", { name: repl.setName ?? "?" })}</h3>
        <span className="muted">{t("cluster.rs.members", { n: repl.members.length })}</span>
        {repl.term !== null && <span className="muted">{t("cluster.rs.term", { term: repl.term })}</span>}
        {repl.primary ? (
          <Badge tone="accent">{t("cluster.rs.primary", { host: repl.primary })}</Badge>
        ) : (
          <Badge tone="danger">{t("cluster.rs.noPrimary")}</Badge>
        )}
        {maxLag !== null && repl.members.length > 1 && (
          <span className={`cluster-lag-${lagTone(maxLag) || "muted"}`}>
            {t("cluster.rs.maxLag", { lag: lagText(maxLag) })}
          </span>
        )}
        {rawToggle("cluster.rs.showRaw", "cluster.rs.hideRaw")}
      </div>
      <div className="cluster-facts muted">
        {repl.majorityVoteCount !== null && <span>{t("cluster.rs.majority", { n: repl.majorityVoteCount })}</span>}
        {repl.writeMajorityCount !== null && (
          <span>{t("cluster.rs.writeMajority", { n: repl.writeMajorityCount })}</span>
        )}
        {repl.lastElectionDateMs !== null && (
          <span>
            {t("cluster.rs.lastElection", {
              date: date(repl.lastElectionDateMs),
              reason: repl.lastElectionReason ?? "?",
            })}
          </span>
        )}
        {repl.lagReference === "newest" && <span className="cluster-lag-warn">{t("cluster.rs.lagVsNewest")}</span>}
      </div>
      <ErrorBox text={error} />
      <Members members={repl.members} reference={reference} />
      {rawView}
    </section>
  );
}

/** Below this width of the panel the members show as cards: the table's eleven columns need more. */
const TABLE_MIN_WIDTH = 900;

/**
 * The members: a table where it fits the panel, otherwise one card per
 * member with every field labelled. The table gives way to the cards when
 * the panel is narrower than TABLE_MIN_WIDTH or when the table is wider than
 * the panel (long texts, a language whose texts run longer); it comes back
 * once the panel is wider than where it did not fit.
 */
function Members({ members, reference }: { members: ReplMember[]; reference: number }) {
  const t = useTranslator(clusterMessages);
  const lang = useLang();
  const panel = useNarrowerThan<HTMLDivElement>(TABLE_MIN_WIDTH);
  const tableBox = useRef<HTMLDivElement>(null);
  // The panel's width at which the table was last found wider than it.
  const [overflowAt, setOverflowAt] = useState<number | null>(null);
  const cards = panel.narrower || (overflowAt !== null && panel.width !== null && panel.width <= overflowAt);

  // Texts of another language may fit where the last ones did not: the
  // table is tried again (and measured below before anything is drawn).
  useLayoutEffect(() => setOverflowAt(null), [lang]);

  // Measured whenever the table is drawn anew: polled values change its width too.
  useLayoutEffect(() => {
    const box = tableBox.current;
    if (cards || box === null || panel.width === null) return;
    if (box.scrollWidth > box.clientWidth + 1) setOverflowAt(panel.width);
  }, [cards, panel.width, members, lang]);

  const fields = (m: ReplMember) => memberFields(t, m, reference);
  return (
    <div ref={panel.ref} data-testid="cluster-members-box">
      {cards ? (
        <ul className="cluster-member-cards" data-testid="cluster-member-cards">
          {members.map((m, i) => (
            <li key={`${m.name}-${i}`} className="cluster-member-card" data-testid="member-card" aria-label={m.name}>
              <dl>
                {fields(m).map((field) => (
                  <div key={field.column} className="cluster-member-field">
                    <dt>{t(field.column)}</dt>
                    <dd className={field.className} title={field.title} data-testid={field.testId}>
                      {field.value}
                    </dd>
                  </div>
                ))}
              </dl>
            </li>
          ))}
        </ul>
      ) : (
        <div className="cluster-scroll" ref={tableBox}>
          <table className="cluster-table cluster-fit" data-testid="cluster-members">
            <thead>
              <tr>
                {COLUMNS.map((column) => (
                  <th key={column}>{t(column)}</th>
                ))}
              </tr>
            </thead>
            <tbody>
              {members.map((m, i) => (
                <tr key={`${m.name}-${i}`}>
                  {fields(m).map((field) => (
                    <td key={field.column} className={field.className} title={field.title} data-testid={field.testId}>
                      {field.value}
                    </td>
                  ))}
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
    </div>
  );
}

const COLUMNS = [
  "cluster.col.member",
  "cluster.col.state",
  "cluster.col.health",
  "cluster.col.uptime",
  "cluster.col.optime",
  "cluster.col.lag",
  "cluster.col.heartbeat",
  "cluster.col.ping",
  "cluster.col.syncSource",
  "cluster.col.config",
  "cluster.col.election",
] as const;

interface MemberField {
  column: (typeof COLUMNS)[number];
  value: ReactNode;
  className?: string | undefined;
  title?: string | undefined;
  testId?: string | undefined;
}

/** A member's fields, in the order of COLUMNS. */
function memberFields(t: Translate<KeyOf<typeof clusterMessages>>, m: ReplMember, reference: number): MemberField[] {
  const note = m.lastHeartbeatMessage || m.infoMessage || "";
  const up = m.health === null || m.health >= 1;
  const tone = m.lagSecs === null ? "muted" : lagTone(effectiveLag(m.lagSecs, m.secondaryDelaySecs)) || "plain";
  return [
    {
      column: "cluster.col.member",
      value: (
        <>
          <span className="mono">{m.name}</span>
          {m.isSelf && <Badge tone="info">{t("cluster.member.self")}</Badge>}
          {m.hidden && <Badge>{t("cluster.member.hidden")}</Badge>}
          {m.secondaryDelaySecs !== null && (
            <Badge tone="warn">{t("cluster.member.delayed", { delay: formatSeconds(m.secondaryDelaySecs) })}</Badge>
          )}
          {(m.priority !== null || m.votes !== null) && (
            <div className="muted cluster-sub">
              {t("cluster.member.priorityVotes", {
                priority: formatNumber(m.priority, 2),
                votes: formatNumber(m.votes),
              })}
            </div>
          )}
          {note && (
            <div className="cluster-lag-warn cluster-note" title={note}>
              {note}
            </div>
          )}
        </>
      ),
    },
    {
      column: "cluster.col.state",
      // "(not reachable/healthy)" may break after its slash in a narrow window.
      value: (
        <Badge tone={stateTone(m.stateStr)}>
          {m.stateStr.split("/").map((part, i) => (
            <Fragment key={i}>
              {i > 0 && (
                <>
                  /<wbr />
                </>
              )}
              {part}
            </Fragment>
          ))}
        </Badge>
      ),
    },
    {
      column: "cluster.col.health",
      className: up ? "" : "cluster-lag-danger",
      value: (
        <>
          <span className={up ? "cluster-dot up" : "cluster-dot down"} />
          {t(up ? "cluster.health.up" : "cluster.health.down")}
        </>
      ),
    },
    { column: "cluster.col.uptime", value: formatSeconds(m.uptimeSecs) },
    {
      column: "cluster.col.optime",
      title: date(m.optimeDateMs),
      value: (
        <>
          {time(m.optimeDateMs)}
          {m.optimeTs !== null && (
            <div className="muted cluster-sub mono">
              {m.optimeTs}
              {m.optimeTerm !== null ? ` · t${m.optimeTerm}` : ""}
            </div>
          )}
        </>
      ),
    },
    {
      column: "cluster.col.lag",
      className: `cluster-lag-${tone}`,
      testId: "member-lag",
      value: m.lagSecs === null ? NO_VALUE : lagText(m.lagSecs),
    },
    {
      column: "cluster.col.heartbeat",
      title: m.lastHeartbeatMs === null ? undefined : date(m.lastHeartbeatMs),
      value:
        m.lastHeartbeatMs === null
          ? NO_VALUE
          : t("cluster.ago", { duration: lagText(Math.max(0, (reference - m.lastHeartbeatMs) / 1000)) }),
    },
    { column: "cluster.col.ping", value: m.pingMs === null ? NO_VALUE : `${m.pingMs} ms` },
    { column: "cluster.col.syncSource", className: "mono", value: m.syncSourceHost ?? NO_VALUE },
    {
      column: "cluster.col.config",
      value: `${m.configVersion ?? NO_VALUE} / ${m.configTerm ?? NO_VALUE}`,
    },
    { column: "cluster.col.election", value: date(m.electionDateMs) },
  ];
}
