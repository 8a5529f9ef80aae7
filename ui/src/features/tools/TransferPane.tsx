/**
 * The export and import panes: choose a namespace (and, for export, a
 * filter), then open the export or import dialog for it.
 */
import "../../components/jobFrame.css";

import { useId, useState } from "react";

import { Button } from "../../components/Button";
import { QueryEditor } from "../../components/editor/QueryEditor";
import { LabelledField } from "../../components/forms";
import { useTranslator } from "../../i18n";
import { useAppStore } from "../../state/app";
import { ExportDialog } from "../transfer";
import { ImportDialog } from "../transfer";
import { CollectionSelect, DatabaseSelect, useCollections } from "./choices";
import { toolsMessages } from "./messages";
import { filterGiven, presetApplies } from "./model";
import { type PaneProps, usePresetOpening } from "./pane";

interface TransferPaneProps extends Omit<PaneProps, "frame"> {
  mode: "export" | "import";
}

export function TransferPane({ mode, api, connId, databases, preset }: TransferPaneProps) {
  const t = useTranslator(toolsMessages);
  const refresh = useAppStore((s) => s.refresh);
  const [db, setDb] = useState("");
  const [coll, setColl] = useState("");
  const [filter, setFilter] = useState("{}");
  const [open, setOpen] = useState(false);
  const collections = useCollections(api, connId, db);
  const listId = useId();

  usePresetOpening(preset, (opened) => {
    if (open || !presetApplies(opened, mode)) return;
    if (opened.db !== undefined && opened.db !== "") setDb(opened.db);
    setColl(opened.coll ?? "");
    setFilter("{}");
  });

  const ready = db !== "" && coll.trim() !== "";
  const openDialog = () => {
    if (ready) setOpen(true);
  };
  const ns = { connId, db, coll: coll.trim() };

  return (
    <section className="job-pane" aria-label={t(`tools.${mode}`)} data-testid={`tools-${mode}`}>
      <h3 className="job-pane-title">
        {t(`tools.${mode}`)} <span className="muted">{t(`tools.${mode}.desc`)}</span>
      </h3>
      <LabelledField label={t("tools.database")}>
        <DatabaseSelect
          label={t("tools.database")}
          names={databases}
          value={db}
          onChange={(next) => {
            setDb(next);
            setColl("");
          }}
        />
      </LabelledField>
      {mode === "export" ? (
        <>
          <LabelledField label={t("tools.collection")}>
            <CollectionSelect
              label={t("tools.collection")}
              collections={collections}
              db={db}
              value={coll}
              onChange={setColl}
            />
          </LabelledField>
          <LabelledField label={t("tools.filter")} hint={t("tools.filterHint")}>
            <QueryEditor
              value={filter}
              onChange={setFilter}
              onRun={openDialog}
              minHeight={60}
              maxHeight={200}
              lineNumbers={false}
              label={t("tools.filter")}
            />
          </LabelledField>
        </>
      ) : (
        <LabelledField label={t("tools.import.newColl")}>
          <input
            className="field"
            list={listId}
            value={coll}
            disabled={db === ""}
            onChange={(event) => setColl(event.target.value)}
          />
          <datalist id={listId}>
            {collections
              .filter((c) => c.kind === "collection")
              .map((c) => (
                <option key={c.name} value={c.name} />
              ))}
          </datalist>
        </LabelledField>
      )}
      <p className="muted tools-note">{t(`tools.${mode}.hint`)}</p>
      <div className="job-actions">
        <Button variant="primary" label={t(`tools.${mode}.open`)} disabled={!ready} onClick={openDialog} />
      </div>
      {open && mode === "export" && (
        <ExportDialog ns={ns} query={filterGiven(filter) ? { filter } : undefined} onClose={() => setOpen(false)} />
      )}
      {open && mode === "import" && (
        <ImportDialog ns={ns} onClose={() => setOpen(false)} onDone={() => refresh(connId)} />
      )}
    </section>
  );
}
