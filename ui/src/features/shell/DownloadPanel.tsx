/**
 * Shown when no mongosh was found: download the official one (a cancellable
 * job with its progress in mebibytes), choose an executable, or search again.
 */
import { useState } from "react";

import type { JobProgress, MongoshPath } from "../../api";
import { Button } from "../../components/Button";
import { Badge } from "../../components/EmptyState";
import { ErrorBox } from "../../components/ErrorBox";
import { JobProgressBar } from "../../components/JobProgressBar";
import { useFailure } from "../../hooks/useFailure";
import { useJobProgress } from "../../hooks/useJobProgress";
import { useTranslator } from "../../i18n";
import { openFileDialog } from "../../lib/desktopShell";
import { newId } from "../../lib/ids";
import { useAppStore } from "../../state/app";
import type { ShellApi } from "./api";
import { shellMessages } from "./messages";
import { isWindowsAgent } from "./terminal";

const MANUAL_INSTALL_URL = "https://www.mongodb.com/try/download/shell";

const MIB = 1_048_576;

/** Bytes shown as whole mebibytes; the percentage then follows the rounded figures. */
export function inMebibytes(progress: JobProgress | null): JobProgress | null {
  if (progress === null) return null;
  return {
    ...progress,
    processed: Math.round(progress.processed / MIB),
    total: progress.total === null || progress.total === undefined ? null : Math.round(progress.total / MIB),
  };
}

interface DownloadPanelProps {
  api: ShellApi;
  /** Why the search for mongosh failed, in the current language; "" when it did not. */
  searchError: string;
  onFound: (found: MongoshPath) => void;
  onSearchAgain: () => void;
}

export function DownloadPanel({ api, searchError, onFound, onSearchAgain }: DownloadPanelProps) {
  const t = useTranslator(shellMessages);
  const toast = useAppStore((s) => s.toast);
  const [jobId] = useState(() => `mongosh-${newId()}`);
  const progress = useJobProgress(jobId);
  const [downloading, setDownloading] = useState(false);
  const failure = useFailure();
  // The failed search that opened the panel shows until the user acts.
  const [searchShown, setSearchShown] = useState(true);
  const error = failure.text !== "" ? failure.text : searchShown ? searchError : "";
  const windows = isWindowsAgent();

  const download = async () => {
    setDownloading(true);
    setSearchShown(false);
    failure.clear();
    try {
      const found = await api.download(jobId);
      toast("success", t("shell.download.done", { version: found.version }));
      onFound(found);
    } catch (value) {
      failure.set(value);
      setDownloading(false);
    }
  };

  const choose = async () => {
    try {
      const path = await openFileDialog({
        multiple: false,
        directory: false,
        ...(windows ? { filters: [{ name: "mongosh", extensions: ["exe"] }] } : {}),
      });
      if (path === null) return;
      setSearchShown(false);
      failure.clear();
      const found = await api.find(path);
      if (found !== null) onFound(found);
    } catch (value) {
      failure.set(value);
    }
  };

  return (
    <div className="shell-missing" data-testid="shell-missing">
      <h3>
        {t("shell.missing.title")} <Badge tone="warn">mongosh</Badge>
      </h3>
      <p>{t("shell.missing.body")}</p>
      <ErrorBox text={error} />
      {downloading ? (
        <div className="shell-download">
          <span>{t("shell.download.running")}</span>
          <JobProgressBar progress={inMebibytes(progress)} label={t("shell.download.label")} />
          <Button
            size="sm"
            label={t("shell.download.cancel")}
            onClick={() => void api.cancelJob(jobId).catch(() => undefined)}
          />
        </div>
      ) : (
        <div className="shell-actions">
          <Button variant="primary" label={t("shell.missing.download")} onClick={() => void download()} />
          <Button
            label={windows ? t("shell.missing.choose") : t("shell.missing.chooseUnix")}
            onClick={() => void choose()}
          />
          <Button variant="ghost" label={t("shell.missing.retry")} onClick={onSearchAgain} />
        </div>
      )}
      <p className="muted selectable shell-manual">{t("shell.missing.manual", { url: MANUAL_INSTALL_URL })}</p>
    </div>
  );
}
