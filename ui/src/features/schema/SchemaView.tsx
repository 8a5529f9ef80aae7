/**
 * The "Schema" sub-tab of a collection: samples the collection and shows each
 * field's presence, types, ranges and example values; an example value opens
 * the Documents sub-tab filtered by it.
 */
import "./schema.css";

import { useState } from "react";

import type { SchemaSample } from "../../api";
import type { Ns } from "../../api/navigator";
import { Button } from "../../components/Button";
import { learnFieldNames } from "../../components/editor/fieldNames";
import { EmptyState } from "../../components/EmptyState";
import { ErrorBox } from "../../components/ErrorBox";
import { useAction } from "../../hooks/useAction";
import { usePublish } from "../../hooks/usePublish";
import { useTranslator } from "../../i18n";
import { formatMs, formatNumber } from "../../lib/format";
import { useAppStore } from "../../state/app";
import { schemaApi } from "./api";
import { FieldCard } from "./FieldCard";
import { schemaMessages } from "./messages";
import { fieldPaths, flatFields, percentText, SAMPLE_SIZES, valueFilter } from "./schema";

export function SchemaView({ tabId, ns }: { tabId: string; ns: Ns }) {
  const t = useTranslator(schemaMessages);
  const requestFilter = useAppStore((s) => s.requestFilter);
  const [filter, setFilter] = useState("");
  const [sampleSize, setSampleSize] = useState(1000);
  const [sample, setSample] = useState<SchemaSample | null>(null);

  const analyze = useAction(async () => {
    const answer = await schemaApi.analyze(ns, filter, sampleSize);
    setSample(answer);
    learnFieldNames(`${ns.db}.${ns.coll}`, [Object.fromEntries(fieldPaths(answer.fields).map((path) => [path, 1]))]);
  });

  usePublish(tabId, "schema", {
    filter: filter !== "" ? filter : undefined,
    sampleSize,
    analyzed:
      sample === null
        ? "not analyzed yet"
        : {
            sampleCount: sample.sampleCount,
            fields: flatFields(sample.fields)
              .slice(0, 80)
              .map((field) => ({
                path: field.path,
                presence: percentText(field.probability),
                types: field.types.map((type) => `${type.name} ${percentText(type.probability)}`).join(", "),
              })),
          },
    error: analyze.error !== "" ? analyze.error : undefined,
  });

  return (
    <div className="schema-view" data-testid="schema-view">
      <div className="schema-toolbar">
        <input
          className="field-mono schema-filter"
          placeholder={t("schema.filterPlaceholder")}
          aria-label={t("schema.filterPlaceholder")}
          value={filter}
          spellCheck={false}
          onChange={(event) => setFilter(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === "Enter") void analyze.run();
          }}
        />
        <select
          className="field"
          aria-label={t("schema.sampleOf", { count: formatNumber(sampleSize) })}
          value={sampleSize}
          onChange={(event) => setSampleSize(Number(event.target.value))}
        >
          {SAMPLE_SIZES.map((size) => (
            <option key={size} value={size}>
              {t("schema.sampleOf", { count: formatNumber(size) })}
            </option>
          ))}
        </select>
        <Button
          size="sm"
          variant="primary"
          label={t("schema.analyze")}
          loading={analyze.busy}
          onClick={() => void analyze.run()}
        />
      </div>
      <ErrorBox text={analyze.error} />
      <div className="schema-content">
        {sample === null && !analyze.busy && analyze.error === "" && (
          <EmptyState title={t("schema.emptyTitle")} body={t("schema.emptyBody")} />
        )}
        {sample !== null && (
          <>
            <div className="muted schema-summary" data-testid="schema-summary">
              {t("schema.sampledDocs", { n: sample.sampleCount, count: formatNumber(sample.sampleCount) })}
              {" · "}
              {t("schema.topFields", { n: sample.fields.length })}
              {" · "}
              {formatMs(sample.elapsedMs)}
            </div>
            {sample.fields.map((field) => (
              <FieldCard
                key={field.path}
                field={field}
                depth={0}
                onFilter={(path, value) => requestFilter(tabId, valueFilter(path, value))}
              />
            ))}
          </>
        )}
      </div>
    </div>
  );
}
