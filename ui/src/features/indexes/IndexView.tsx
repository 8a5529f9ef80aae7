/**
 * The "Indexes" sub-tab of a collection: the index table with size, usage and
 * properties, creation through a dialog, dropping behind the typed name, and
 * hiding from the query planner.
 */
import "./indexes.css";

import { useCallback, useEffect, useState } from "react";

import type { IndexInfo } from "../../api";
import type { Ns } from "../../api/navigator";
import { Button, IconButton, Spinner } from "../../components/Button";
import { QueryEditor } from "../../components/editor/QueryEditor";
import { Badge, EmptyState } from "../../components/EmptyState";
import { ErrorBox } from "../../components/ErrorBox";
import { EyeIcon, EyeOffIcon, PlusIcon, RefreshIcon, TrashIcon } from "../../components/icons";
import { Modal } from "../../components/Modal";
import { useFailure } from "../../hooks/useFailure";
import { usePublish } from "../../hooks/usePublish";
import { commonMessages, currentLocale, failureText, nameChallenge, useTranslator } from "../../i18n";
import { formatBytes, formatNumber, NO_VALUE } from "../../lib/format";
import { dateMillis, inlineValueText, isPlainObject, shellText } from "../../lib/values";
import { useAppStore } from "../../state/app";
import { indexApi } from "./api";
import { CreateIndexDialog } from "./CreateIndexDialog";
import { indexMessages } from "./messages";

export interface IndexViewProps {
  tabId: string;
  ns: Ns;
  readOnly: boolean;
  onChanged: () => void;
}

function sinceText(since: unknown): string {
  const millis = isPlainObject(since) ? dateMillis(since) : typeof since === "string" ? Date.parse(since) : NaN;
  return Number.isFinite(millis) ? new Date(millis).toLocaleString(currentLocale()) : String(since);
}

export function IndexView({ tabId, ns, readOnly, onChanged }: IndexViewProps) {
  const t = useTranslator(indexMessages);
  const tc = useTranslator(commonMessages);
  const toast = useAppStore((s) => s.toast);
  const confirm = useAppStore((s) => s.confirm);
  const [list, setList] = useState<IndexInfo[] | null>(null);
  const { text: error, set: setFailure, clear: clearFailure } = useFailure();
  const [creating, setCreating] = useState(false);
  const [details, setDetails] = useState<IndexInfo | null>(null);

  const load = useCallback(() => {
    clearFailure();
    indexApi.list(ns).then(setList, setFailure);
  }, [ns, clearFailure, setFailure]);
  useEffect(load, [load]);

  usePublish(tabId, "indexes", {
    indexes: list?.map((index) => ({
      name: index.name,
      keys: index.keys,
      kind: index.kind,
      unique: index.unique || undefined,
      sparse: index.sparse || undefined,
      hidden: index.hidden || undefined,
      ttlSeconds: index.ttlSeconds ?? undefined,
      partialFilter: index.partialFilter ?? undefined,
      sizeBytes: index.size ?? undefined,
      usageOps: index.ops ?? undefined,
    })),
    error: error !== "" ? error : undefined,
  });

  const drop = async (index: IndexInfo) => {
    const ok = await confirm({
      title: t("idx.dropTitle"),
      message: t("idx.dropMessage", { name: index.name }),
      danger: true,
      confirmText: t("idx.dropConfirm"),
      challenge: nameChallenge("index", index.name),
    });
    if (!ok) return;
    try {
      await indexApi.drop(ns, index.name);
      toast("success", t("idx.dropped", { name: index.name }));
      load();
      onChanged();
    } catch (failure) {
      toast("error", failureText(failure));
    }
  };

  const toggleHidden = async (index: IndexInfo) => {
    try {
      await indexApi.setHidden(ns, index.name, !index.hidden);
      toast("success", t(index.hidden ? "idx.nowVisible" : "idx.nowHidden", { name: index.name }));
      load();
    } catch (failure) {
      toast("error", failureText(failure));
    }
  };

  let content;
  if (list === null) content = error === "" ? <Spinner /> : null;
  else if (list.length === 0) content = <EmptyState title={t("idx.empty")} />;
  else
    content = (
      <table className="idx-table">
        <thead>
          <tr>
            <th>{t("idx.col.name")}</th>
            <th>{t("idx.col.type")}</th>
            <th>{t("idx.col.size")}</th>
            <th>{t("idx.col.usage")}</th>
            <th>{t("idx.col.props")}</th>
            <th aria-hidden="true" />
          </tr>
        </thead>
        <tbody>
          {list.map((index) => (
            <tr key={index.name} data-testid="index-row">
              <td>
                <button type="button" className="idx-name" onClick={() => setDetails(index)}>
                  {index.name}
                </button>
                <div className="idx-keys">
                  {Object.entries(index.keys).map(([key, value]) => (
                    <span key={key} className="idx-key">
                      {key}: {inlineValueText(value)}
                    </span>
                  ))}
                </div>
              </td>
              <td>
                <Badge tone="info">{index.kind}</Badge>
              </td>
              <td>{index.size === null ? NO_VALUE : formatBytes(index.size)}</td>
              <td>
                {index.ops === null ? NO_VALUE : `${formatNumber(index.ops)} ops`}
                {index.ops !== null && index.since !== null && (
                  <div className="muted idx-since">{t("idx.since", { date: sinceText(index.since) })}</div>
                )}
              </td>
              <td>
                <div className="idx-props">
                  {index.unique && <Badge tone="accent">{t("idx.badge.unique")}</Badge>}
                  {index.sparse && <Badge>{t("idx.badge.sparse")}</Badge>}
                  {index.hidden && <Badge tone="warn">{t("idx.badge.hidden")}</Badge>}
                  {index.ttlSeconds !== null && <Badge tone="warn">TTL {formatNumber(index.ttlSeconds)}s</Badge>}
                  {index.partialFilter !== null && <Badge>{t("idx.badge.partial")}</Badge>}
                </div>
              </td>
              <td className="idx-actions">
                {!readOnly && index.name !== "_id_" && (
                  <>
                    <IconButton
                      title={index.hidden ? t("idx.makeVisible") : t("idx.hideFromPlanner")}
                      onClick={() => void toggleHidden(index)}
                    >
                      {index.hidden ? <EyeIcon size={14} /> : <EyeOffIcon size={14} />}
                    </IconButton>
                    <IconButton title={tc("common.delete")} danger onClick={() => void drop(index)}>
                      <TrashIcon size={14} />
                    </IconButton>
                  </>
                )}
              </td>
            </tr>
          ))}
        </tbody>
      </table>
    );

  return (
    <div className="idx-view" data-testid="index-view">
      <div className="idx-toolbar">
        {!readOnly && (
          <Button
            size="sm"
            variant="primary"
            icon={<PlusIcon size={13} />}
            label={t("idx.create")}
            onClick={() => setCreating(true)}
          />
        )}
        <span className="spacer" />
        <IconButton title={tc("common.refresh")} onClick={load}>
          <RefreshIcon size={14} />
        </IconButton>
      </div>
      <ErrorBox text={error} />
      <div className="idx-content">{content}</div>
      {creating && (
        <CreateIndexDialog
          ns={ns}
          onClose={() => setCreating(false)}
          onCreated={(name) => {
            setCreating(false);
            // The server builds nothing for an index it has already: one
            // of that name listed before means nothing was created.
            const existed = list?.some((index) => index.name === name) ?? false;
            if (existed) toast("info", t("idx.exists", { name }));
            else toast("success", t("idx.created", { name }));
            load();
            onChanged();
          }}
        />
      )}
      {details !== null && (
        <Modal title={t("idx.detailsTitle", { name: details.name })} onClose={() => setDetails(null)} width={640}>
          <QueryEditor value={shellText(details.raw)} readOnly minHeight={120} label={details.name} />
        </Modal>
      )}
    </div>
  );
}
