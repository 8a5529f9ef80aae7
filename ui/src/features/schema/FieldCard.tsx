/** One field of the sampled schema, with its types, statistics and example values; children when expanded. */
import { useState } from "react";

import type { FieldInfo } from "../../api";
import { ChevronDownIcon, ChevronRightIcon } from "../../components/icons";
import { useTranslator } from "../../i18n";
import { formatNumber } from "../../lib/format";
import { inlineValueText } from "../../lib/values";
import { schemaMessages } from "./messages";
import { expandable, percentText, typeColour } from "./schema";

export function FieldCard({
  field,
  depth,
  name,
  onFilter,
}: {
  field: FieldInfo;
  depth: number;
  name?: string;
  onFilter: (path: string, value: unknown) => void;
}) {
  const t = useTranslator(schemaMessages);
  const [open, setOpen] = useState(false);
  const [selected, setSelected] = useState(0);
  const type = field.types[selected] ?? field.types[0];
  const canOpen = expandable(field);

  return (
    <>
      <div className="schema-field" style={{ marginLeft: depth * 20 }} data-testid="schema-field">
        <div className="schema-left">
          <div className="schema-name-line">
            {canOpen ? (
              <button
                type="button"
                className="schema-toggle"
                aria-expanded={open}
                aria-label={field.path}
                onClick={() => setOpen(!open)}
              >
                {open ? <ChevronDownIcon size={13} /> : <ChevronRightIcon size={13} />}
              </button>
            ) : (
              <span className="schema-toggle" />
            )}
            <span className="schema-name" title={field.path}>
              {name ?? field.name}
            </span>
          </div>
          <div className="muted schema-presence">
            {t("schema.presentIn")} {percentText(field.probability)} ({formatNumber(field.count)})
          </div>
          <div className="schema-bar">
            {field.types.map((item) => (
              <span
                key={item.name}
                title={`${item.name} ${percentText(item.probability)}`}
                style={{ width: `${item.probability * 100}%`, background: typeColour(item.name) }}
              />
            ))}
          </div>
          <div className="schema-chips">
            {field.types.map((item, index) => (
              <button
                key={item.name}
                type="button"
                className={index === selected ? "schema-chip active" : "schema-chip"}
                aria-pressed={index === selected}
                onClick={() => setSelected(index)}
              >
                <span className="schema-dot" style={{ background: typeColour(item.name) }} />
                {item.name} {percentText(item.probability)}
              </button>
            ))}
          </div>
        </div>
        {type !== undefined && (
          <div className="schema-right">
            <div>
              {t("schema.occurrencesAs", { n: type.count, count: formatNumber(type.count) })}{" "}
              <span style={{ color: typeColour(type.name) }}>{type.name}</span>
            </div>
            {type.distinctCount > 0 && (
              <div className="muted">
                {type.distinctOverflow ? "> " : ""}
                {t("schema.distinct", { n: type.distinctCount, count: formatNumber(type.distinctCount) })}
              </div>
            )}
            {type.min !== null && type.max !== null && (
              <div className="muted schema-range">
                {t("schema.min")} {inlineValueText(type.min)} · {t("schema.max")} {inlineValueText(type.max)}
              </div>
            )}
            {type.avgArrayLength !== null && (
              <div className="muted">
                {t("schema.avgLength", { avg: formatNumber(type.avgArrayLength, 1) })} · {t("schema.max")}{" "}
                {formatNumber(type.maxArrayLength)}
              </div>
            )}
            <div className="schema-samples">
              {type.samples.map((sample, index) => (
                <button
                  key={index}
                  type="button"
                  className="schema-sample"
                  title={t("schema.filterByValue")}
                  onClick={() => onFilter(field.path, sample)}
                >
                  {inlineValueText(sample)}
                </button>
              ))}
            </div>
            {type.name === "Document" && <div className="muted">{t("schema.subdocument")}</div>}
          </div>
        )}
      </div>
      {open &&
        field.children.map((child) => (
          <FieldCard key={child.path} field={child} depth={depth + 1} onFilter={onFilter} />
        ))}
      {open &&
        field.arrayElements?.children.map((child) => (
          <FieldCard
            key={`[].${child.path}`}
            field={child}
            depth={depth + 1}
            name={`[].${child.name}`}
            onFilter={onFilter}
          />
        ))}
    </>
  );
}
