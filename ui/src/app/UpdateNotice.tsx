/** The status bar's notice of a newer version, checked shortly after start and then twice a day. */
import { useEffect } from "react";

import { IconButton } from "../components/Button";
import { CloseIcon, DownloadIcon } from "../components/icons";
import { useTranslator } from "../i18n";
import { openDownloadPage } from "../lib/desktopShell";
import { CHECK_EVERY_MS, FIRST_CHECK_MS, noticeVersion, useUpdateStore } from "../state/update";
import { updateMessages } from "./messages";

export function UpdateNotice() {
  const t = useTranslator(updateMessages);
  const version = useUpdateStore(noticeVersion);
  const skip = useUpdateStore((s) => s.skip);

  useEffect(() => {
    const check = () => void useUpdateStore.getState().check("automatic");
    let every: ReturnType<typeof setInterval> | undefined;
    const first = setTimeout(() => {
      check();
      every = setInterval(check, CHECK_EVERY_MS);
    }, FIRST_CHECK_MS);
    return () => {
      clearTimeout(first);
      if (every !== undefined) clearInterval(every);
    };
  }, []);

  if (version === null) return null;
  return (
    <span className="update-notice">
      <button
        type="button"
        className="status-button accent"
        title={t("update.noticeTip")}
        onClick={() => void openDownloadPage().catch(() => undefined)}
      >
        <DownloadIcon size={12} />
        <span>{t("update.notice", { version })}</span>
      </button>
      <IconButton title={t("update.dismiss")} onClick={() => skip(version)}>
        <CloseIcon size={11} />
      </IconButton>
    </span>
  );
}
