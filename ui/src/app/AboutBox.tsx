/** The about box: product, version, maker, and the update check. */
import { useEffect, useState } from "react";

import { invoke } from "../api";
import { Button } from "../components/Button";
import { Modal } from "../components/Modal";
import { commonMessages, failureText, useTranslator } from "../i18n";
import { openDownloadPage } from "../lib/desktopShell";
import { useUpdateStore } from "../state/update";
import { BRAND_NAME, BrandLogo } from "./BrandLogo";
import { updateMessages } from "./messages";

export function AboutBox({ onClose }: { onClose: () => void }) {
  const t = useTranslator(commonMessages);
  const tu = useTranslator(updateMessages);
  const { status, checking, error, check } = useUpdateStore();
  const [version, setVersion] = useState<string | null>(null);
  const [pressed, setPressed] = useState(false);
  const [openError, setOpenError] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    invoke("plugin:app|version").then(
      (v) => live && setVersion(v),
      () => undefined, // no version line without an answer
    );
    return () => {
      live = false;
    };
  }, []);

  const download = async () => {
    setOpenError(null);
    try {
      await openDownloadPage();
    } catch (failure) {
      setOpenError(failureText(failure));
    }
  };

  let line: string | null = null;
  if (checking) line = tu("update.checking");
  else if (openError !== null) line = openError;
  else if (error !== null) line = error;
  else if (pressed && status !== null)
    line = status.available ? tu("update.available", { version: status.latest }) : tu("update.upToDate");

  return (
    <Modal
      title={t("about.title")}
      width={440}
      onClose={onClose}
      testId="about-box"
      footer={<Button label={t("common.close")} onClick={onClose} />}
    >
      <div className="about">
        <div className="about-logo">
          <BrandLogo />
        </div>
        <h2 className="about-name">Mossgate</h2>
        {version !== null && (
          <div className="about-version">
            {t("about.version")} {version}
          </div>
        )}
        <p className="about-description">{t("about.description")}</p>
        <div>
          {t("about.by")} <strong>{BRAND_NAME}</strong>
        </div>
        <div className="muted about-built">{t("about.builtWith")}</div>
        <div className="about-update">
          {status?.available === true ? (
            <Button variant="primary" label={tu("update.download")} onClick={() => void download()} />
          ) : (
            <Button
              label={tu("update.check")}
              loading={checking}
              onClick={() => {
                setPressed(true);
                void check("manual");
              }}
            />
          )}
          {line !== null && <div className="about-update-line selectable">{line}</div>}
        </div>
      </div>
    </Modal>
  );
}
