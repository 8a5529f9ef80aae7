/**
 * Creates a collection, and with it a database when none is given. The
 * options become one shell-syntax object that the back end parses; a failure
 * stays in the dialog.
 */
import { useState } from "react";

import { QueryEditor } from "../../components/editor/QueryEditor";
import { ErrorBox } from "../../components/ErrorBox";
import { Checkbox } from "../../components/forms";
import { Modal } from "../../components/Modal";
import { ModalActions } from "../../components/ModalActions";
import { useAction } from "../../hooks/useAction";
import { commonMessages, useTranslator } from "../../i18n";
import { connectMessages } from "../connect/messages";
import { type CreateOptions, createOptionsText, DEFAULT_CREATE_OPTIONS } from "./createOptions";
import { navigatorMessages } from "./messages";
import { type CreateTarget, useNavigatorStoreOrOwn } from "./store";

const GRANULARITIES = ["", "seconds", "minutes", "hours"] as const;

export function CreateDialog({ target, onClose }: { target: CreateTarget; onClose: () => void }) {
  const t = useTranslator(navigatorMessages);
  const tk = useTranslator(connectMessages);
  const tc = useTranslator(commonMessages);
  const givenDb = target.db;
  const [dbName, setDbName] = useState(givenDb ?? "");
  const [collName, setCollName] = useState("");
  const [options, setOptions] = useState<CreateOptions>(DEFAULT_CREATE_OPTIONS);
  const set = (fields: Partial<CreateOptions>) => setOptions((current) => ({ ...current, ...fields }));
  const store = useNavigatorStoreOrOwn();
  const create = useAction(async (db: string, coll: string) => {
    await store.getState().create(target, db, coll, createOptionsText(options));
    onClose();
  });
  const enabled = dbName.trim() !== "" && collName.trim() !== "" && !create.busy;

  const submit = async () => {
    // Enter does nothing while Create is disabled, as the button does.
    if (enabled) await create.run(dbName.trim(), collName.trim());
  };

  const onEnter = (event: React.KeyboardEvent) => {
    if (event.key === "Enter") void submit();
  };

  return (
    <Modal
      title={givenDb === undefined ? t("create.titleDb") : t("create.titleIn", { db: givenDb })}
      width={560}
      onClose={onClose}
      testId="create-dialog"
      footer={
        <ModalActions
          label={tc("common.create")}
          disabled={!enabled}
          busy={create.busy}
          onConfirm={() => void submit()}
          onCancel={onClose}
        />
      }
    >
      <div className="create-form">
        {givenDb === undefined && (
          <label className="labelled-field">
            <span className="labelled-field-label">{t("create.dbName")}</span>
            <input
              className="field-mono"
              value={dbName}
              autoFocus
              spellCheck={false}
              onChange={(e) => setDbName(e.target.value)}
            />
          </label>
        )}
        <label className="labelled-field">
          <span className="labelled-field-label">{t("create.collName")}</span>
          <input
            className="field-mono"
            value={collName}
            autoFocus={givenDb !== undefined}
            spellCheck={false}
            onChange={(e) => setCollName(e.target.value)}
            onKeyDown={onEnter}
          />
        </label>
        {givenDb === undefined && <span className="labelled-field-hint create-hint">{t("create.collNameHint")}</span>}

        <Checkbox checked={options.capped} onChange={(capped) => set({ capped })} label={t("create.capped")} />
        {options.capped && (
          <div className="create-sub">
            <label className="labelled-field">
              <span className="labelled-field-label">{t("create.cappedSize")}</span>
              <input
                className="field-mono"
                value={options.cappedSize}
                onChange={(e) => set({ cappedSize: e.target.value })}
              />
            </label>
            <label className="labelled-field">
              <span className="labelled-field-label">{t("create.cappedMax")}</span>
              <input
                className="field-mono"
                value={options.cappedMax}
                onChange={(e) => set({ cappedMax: e.target.value })}
              />
            </label>
          </div>
        )}

        <Checkbox
          checked={options.timeseries}
          onChange={(timeseries) => set({ timeseries })}
          label={t("create.timeseries")}
        />
        {options.timeseries && (
          <div className="create-sub">
            <label className="labelled-field">
              <span className="labelled-field-label">timeField</span>
              <input
                className="field-mono"
                value={options.timeField}
                onChange={(e) => set({ timeField: e.target.value })}
              />
            </label>
            <label className="labelled-field">
              <span className="labelled-field-label">metaField</span>
              <input
                className="field-mono"
                value={options.metaField}
                onChange={(e) => set({ metaField: e.target.value })}
              />
            </label>
            <label className="labelled-field">
              <span className="labelled-field-label">{t("create.granularity")}</span>
              <select
                className="field"
                value={options.granularity}
                onChange={(e) => set({ granularity: e.target.value as CreateOptions["granularity"] })}
              >
                {GRANULARITIES.map((value) => (
                  <option key={value} value={value}>
                    {value === "" ? tk("nav.default") : value}
                  </option>
                ))}
              </select>
            </label>
          </div>
        )}

        <Checkbox checked={options.view} onChange={(view) => set({ view })} label={t("create.view")} />
        {options.view && (
          <div className="create-sub create-sub-wide">
            <label className="labelled-field">
              <span className="labelled-field-label">{t("create.viewSource")}</span>
              <input
                className="field-mono"
                value={options.viewSource}
                onChange={(e) => set({ viewSource: e.target.value })}
              />
            </label>
            <div className="labelled-field">
              <span className="labelled-field-label">{t("create.pipeline")}</span>
              <QueryEditor
                value={options.pipeline}
                onChange={(pipeline) => set({ pipeline })}
                minHeight={80}
                maxHeight={200}
                label={t("create.pipeline")}
              />
            </div>
          </div>
        )}

        <div className="labelled-field">
          <span className="labelled-field-label">{t("create.extra")}</span>
          <QueryEditor
            value={options.extra}
            onChange={(extra) => set({ extra })}
            minHeight={50}
            maxHeight={160}
            lineNumbers={false}
            label={t("create.extra")}
          />
          <span className="labelled-field-hint">{t("create.extraHint")}</span>
        </div>
        <ErrorBox text={create.error} />
      </div>
    </Modal>
  );
}
