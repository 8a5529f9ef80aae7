/** The replication panel of the cluster view: members of a replica set, shards of a mongos, or why there are none. */
import { Fragment, useState } from "react";

import type { ReplMember, ReplStatus } from "../../api";
import { Button, Spinner } from "../../components/Button";
import { QueryEditor } from "../../components/editor/QueryEditor";
import { Badge } from "../../components/EmptyState";
import { ErrorBox } from "../../components/ErrorBox";
import { currentLocale, failureText, useTranslator } from "../../i18n";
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
      <div className="cluster-scroll">
        <table className="cluster-table cluster-fit" data-testid="cluster-members">
          <thead>
            <tr>
              <th>{t("cluster.col.member")}</th>
              <th>{t("cluster.col.state")}</th>
              <th>{t("cluster.col.health")}</th>
              <th>{t("cluster.col.uptime")}</th>
              <th>{t("cluster.col.optime")}</th>
              <th>{t("cluster.col.lag")}</th>
              <th>{t("cluster.col.heartbeat")}</th>
              <th>{t("cluster.col.ping")}</th>
              <th>{t("cluster.col.syncSource")}</th>
              <th>{t("cluster.col.config")}</th>
              <th>{t("cluster.col.election")}</th>
            </tr>
          </thead>
          <tbody>
            {repl.members.map((m, i) => (
              <MemberRow key={`${m.name}-${i}`} m={m} reference={reference} />
            ))}
          </tbody>
        </table>
      </div>
      {rawView}
    </section>
  );
}

function MemberRow({ m, reference }: { m: ReplMember; reference: number }) {
  const t = useTranslator(clusterMessages);
  const note = m.lastHeartbeatMessage || m.infoMessage || "";
  const up = m.health === null || m.health >= 1;
  const tone = m.lagSecs === null ? "muted" : lagTone(effectiveLag(m.lagSecs, m.secondaryDelaySecs)) || "plain";
  return (
    <tr>
      <td>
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
      </td>
      <td>
        {/* "(not reachable/healthy)" may break after its slash in a narrow window. */}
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
      </td>
      <td className={up ? "" : "cluster-lag-danger"}>
        <span className={up ? "cluster-dot up" : "cluster-dot down"} />
        {t(up ? "cluster.health.up" : "cluster.health.down")}
      </td>
      <td>{formatSeconds(m.uptimeSecs)}</td>
      <td title={date(m.optimeDateMs)}>
        {time(m.optimeDateMs)}
        {m.optimeTs !== null && (
          <div className="muted cluster-sub mono">
            {m.optimeTs}
            {m.optimeTerm !== null ? ` · t${m.optimeTerm}` : ""}
          </div>
        )}
      </td>
      <td className={`cluster-lag-${tone}`} data-testid="member-lag">
        {m.lagSecs === null ? NO_VALUE : lagText(m.lagSecs)}
      </td>
      <td title={m.lastHeartbeatMs === null ? undefined : date(m.lastHeartbeatMs)}>
        {m.lastHeartbeatMs === null
          ? NO_VALUE
          : t("cluster.ago", { duration: lagText(Math.max(0, (reference - m.lastHeartbeatMs) / 1000)) })}
      </td>
      <td>{m.pingMs === null ? NO_VALUE : `${m.pingMs} ms`}</td>
      <td className="mono">{m.syncSourceHost ?? NO_VALUE}</td>
      <td>
        {m.configVersion ?? NO_VALUE} / {m.configTerm ?? NO_VALUE}
      </td>
      <td>{date(m.electionDateMs)}</td>
    </tr>
  );
}
