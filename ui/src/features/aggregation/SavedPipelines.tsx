/** The save dialog and the open menu of the pipelines kept per collection. */
import { useState } from "react";

import type { Ns } from "../../api/navigator";
import { TrashIcon } from "../../components/icons";
import { Modal } from "../../components/Modal";
import { ModalActions } from "../../components/ModalActions";
import { commonMessages, useTranslator } from "../../i18n";
import { useAppStore } from "../../state/app";
import { aggMessages } from "./messages";
import { type PipelineStage, readSaved, removeSaved, savePipeline, stagesFromSaved } from "./pipeline";

export function SaveDialog({ ns, stages, onClose }: { ns: Ns; stages: PipelineStage[]; onClose: () => void }) {
  const t = useTranslator(aggMessages);
  const tc = useTranslator(commonMessages);
  const toast = useAppStore((s) => s.toast);
  const [name, setName] = useState("");
  const blank = name.trim() === "";
  const save = () => {
    if (blank) return;
    const saved = savePipeline(ns.db, ns.coll, name, stages);
    toast("success", t("agg.saved", { name: saved }));
    onClose();
  };
  return (
    <Modal
      title={t("agg.saveTitle")}
      width={420}
      onClose={onClose}
      testId="agg-save"
      footer={<ModalActions label={tc("common.save")} disabled={blank} onConfirm={save} onCancel={onClose} />}
    >
      <label className="labelled-field">
        <span className="labelled-field-label">{t("agg.name")}</span>
        <input
          className="field"
          autoFocus
          value={name}
          onChange={(event) => setName(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === "Enter") save();
          }}
        />
      </label>
    </Modal>
  );
}

export function OpenMenu({
  ns,
  onChoose,
  onClose,
}: {
  ns: Ns;
  onChoose: (stages: PipelineStage[]) => void;
  onClose: () => void;
}) {
  const t = useTranslator(aggMessages);
  const tc = useTranslator(commonMessages);
  const entries = readSaved(ns.db, ns.coll);
  return (
    <div className="agg-menu" role="menu" data-testid="agg-open-menu">
      {entries.length === 0 && <p className="muted agg-note">{t("agg.noSaved")}</p>}
      {entries.map((entry) => (
        <div key={entry.name} className="agg-menu-row">
          <button
            type="button"
            role="menuitem"
            className="agg-menu-item"
            onClick={() => onChoose(stagesFromSaved(entry))}
          >
            <span className="agg-menu-name">{entry.name}</span>
            <span className="muted">{t("agg.savedStages", { n: entry.stages.length })}</span>
          </button>
          <button
            type="button"
            className="agg-menu-remove"
            title={tc("common.remove")}
            aria-label={`${tc("common.remove")} ${entry.name}`}
            onClick={() => {
              removeSaved(ns.db, ns.coll, entry.name);
              onClose();
            }}
          >
            <TrashIcon size={13} />
          </button>
        </div>
      ))}
    </div>
  );
}
