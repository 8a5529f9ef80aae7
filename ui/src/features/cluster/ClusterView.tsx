/**
 * A connection's cluster tab: what the server is, the live replication state
 * (polled while the tab is shown), and its databases by size. The state
 * lives in a store made when the tab opens (store.ts).
 */
import "./cluster.css";

import { useEffect, useState } from "react";

import { Button } from "../../components/Button";
import { Card, INTERVALS } from "../../components/Card";
import { ErrorBox } from "../../components/ErrorBox";
import { SegmentedChoice } from "../../components/forms";
import { usePublish } from "../../hooks/usePublish";
import { currentLocale, failureText, useTranslator } from "../../i18n";
import type { KeyOf, Translate } from "../../i18n/translator";
import { formatBytes, formatNumber, formatSeconds, NO_VALUE } from "../../lib/format";
import { type Tab, useAppStore } from "../../state/app";
import { type ClusterApi, clusterApi } from "./api";
import { DatabasesSection } from "./DatabasesSection";
import { clusterMessages } from "./messages";
import { summary } from "./model";
import { ReplPanel } from "./ReplPanel";
import { ClusterStoreContext, createClusterStore, useCluster, useClusterActions } from "./store";

export function ClusterView({ tab, active, api = clusterApi }: { tab: Tab; active: boolean; api?: ClusterApi }) {
  const [store] = useState(() => createClusterStore(api, tab.connId));
  const refreshKey = useAppStore((s) => s.refreshKeys[tab.connId] ?? 0);

  useEffect(() => {
    if (active) void store.getState().load();
  }, [store, active, refreshKey]);

  return (
    <ClusterStoreContext.Provider value={store}>
      <ClusterBody tab={tab} active={active} />
    </ClusterStoreContext.Provider>
  );
}

function ClusterBody({ tab, active }: { tab: Tab; active: boolean }) {
  const t = useTranslator(clusterMessages);
  const connId = tab.connId;
  const name = useAppStore((s) => s.connections.find((c) => c.connId === connId)?.name ?? "");
  const actions = useClusterActions();
  const { startPolling } = actions;
  const interval = useCluster((s) => s.interval);
  const paused = useCluster((s) => s.paused);
  const repl = useCluster((s) => s.repl);
  const replFailure = useCluster((s) => s.replFailure);
  const overview = useCluster((s) => s.overview);
  const overviewFailure = useCluster((s) => s.overviewFailure);
  const loading = useCluster((s) => s.loading);

  useEffect(() => {
    if (!active || paused) return;
    return startPolling();
  }, [startPolling, active, paused, interval]);

  const replError = replFailure ? failureText(replFailure.failure) : "";
  const overviewError = overviewFailure ? failureText(overviewFailure.failure) : "";

  usePublish(active ? tab.id : undefined, "cluster", summary(overview, repl, paused, replError));

  const server = overview?.server;
  const topology = server ? topologyLabel(t, server.topology) : "";
  const role = server?.isWritablePrimary
    ? t("cluster.server.role.primary")
    : server?.isSecondary
      ? t("cluster.server.role.secondary")
      : "";
  const line = server
    ? [
        server.host ?? "",
        [server.process ?? "", server.version ?? ""].filter(Boolean).join(" "),
        [topology, server.setName ?? ""].filter(Boolean).join(" "),
        role,
      ]
        .filter(Boolean)
        .join(" · ")
    : "";
  const time = (ms: number) => new Date(ms).toLocaleTimeString(currentLocale());

  return (
    <div className="cluster-view" data-testid="cluster-view">
      <header className="cluster-header">
        <div className="cluster-heading">
          <h2>{t("cluster.title", { name })}</h2>
          {line && <div className="muted cluster-line">{line}</div>}
        </div>
        <div className="cluster-controls">
          {repl && (
            <span className="muted" data-testid="cluster-updated">
              {paused || !active
                ? t("cluster.paused")
                : t("cluster.updatedAt", { time: time(repl.fetchedAtMs), ms: formatNumber(repl.elapsedMs) })}
            </span>
          )}
          <span title={t("cluster.liveEvery")}>
            <SegmentedChoice value={interval} options={INTERVALS} onChange={actions.setInterval} />
          </span>
          <Button onClick={() => actions.setPaused(!paused)}>{t(paused ? "cluster.resume" : "cluster.pause")}</Button>
        </div>
      </header>
      {server && (
        <>
          <ErrorBox text={server.serverStatusError ? failureText(server.serverStatusError) : ""} />
          <div className="perf-cards cluster-cards">
            <Card
              label={t("cluster.server.host")}
              value={server.host ?? NO_VALUE}
              mono
              sub={server.os ? t("cluster.server.hostSub", { os: server.os, cores: server.cpuCores ?? NO_VALUE }) : ""}
            />
            <Card
              label={t("cluster.server.version")}
              value={server.version ?? NO_VALUE}
              sub={[server.modules.join(", "), (server.gitVersion ?? "").slice(0, 10)].filter(Boolean).join(" · ")}
            />
            <Card
              label={t("cluster.server.uptime")}
              value={formatSeconds(server.uptimeSecs)}
              sub={
                server.uptimeSecs !== null
                  ? t("cluster.server.startedAt", {
                      date: new Date(overview.fetchedAtMs - server.uptimeSecs * 1000).toLocaleString(currentLocale()),
                    })
                  : ""
              }
            />
            <Card label={t("cluster.server.engine")} value={server.storageEngine ?? NO_VALUE} sub={topology} />
            <Card
              label={t("cluster.server.connections")}
              value={formatNumber(server.connectionsCurrent)}
              sub={
                server.connectionsAvailable !== null
                  ? t("cluster.server.connectionsSub", {
                      available: formatNumber(server.connectionsAvailable),
                      active: formatNumber(server.connectionsActive),
                    })
                  : ""
              }
            />
            <Card
              label={t("cluster.server.memory")}
              value={server.residentMb !== null ? formatBytes(server.residentMb * 1048576) : NO_VALUE}
              sub={
                server.memSizeMb !== null
                  ? t("cluster.server.memorySub", { total: formatBytes(server.memSizeMb * 1048576) })
                  : ""
              }
            />
          </div>
        </>
      )}
      <ReplPanel repl={repl} error={replError} />
      <DatabasesSection
        connId={connId}
        overview={overview}
        error={overviewError}
        loading={loading}
        onRefresh={() => void actions.load()}
      />
    </div>
  );
}

function topologyLabel(t: Translate<KeyOf<typeof clusterMessages>>, topology: string): string {
  if (topology === "replicaSet") return t("cluster.topology.replicaSet");
  if (topology === "mongos") return t("cluster.topology.mongos");
  if (topology === "standalone") return t("cluster.topology.standalone");
  return "";
}
