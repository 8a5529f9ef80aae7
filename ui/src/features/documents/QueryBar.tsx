/**
 * The documents view's query bar: the filter, the history pop-up, the
 * options panel with the other find fields, Explain, Clear and Find.
 */
import { useEffect, useRef, useState } from "react";

import { Button } from "../../components/Button";
import { QueryEditor } from "../../components/editor/QueryEditor";
import { HistoryIcon, SearchIcon, SlidersIcon } from "../../components/icons";
import { useTranslator } from "../../i18n";
import { docsMessages } from "./messages";
import type { QueryRecord } from "./query";

export interface QueryBarProps {
  typed: QueryRecord;
  onTyped: (record: QueryRecord) => void;
  onApply: (record?: QueryRecord) => void;
  onClear: () => void;
  onExplain: () => void;
  history: readonly QueryRecord[];
  busy: boolean;
}

const OPTION_FIELDS: {
  key: keyof QueryRecord;
  label: string;
  placeholder: "docs.projectPlaceholder" | "docs.sortPlaceholder" | "docs.hintPlaceholder" | string;
}[] = [
  { key: "projection", label: "Project", placeholder: "docs.projectPlaceholder" },
  { key: "sort", label: "Sort", placeholder: "docs.sortPlaceholder" },
  { key: "collation", label: "Collation", placeholder: "{ locale: 'pt', strength: 2 }" },
  { key: "hint", label: "Hint", placeholder: "docs.hintPlaceholder" },
];

const NUMBER_FIELDS: { key: keyof QueryRecord; label: string; placeholder: string }[] = [
  { key: "skip", label: "Skip", placeholder: "0" },
  { key: "limit", label: "Limit", placeholder: "0" },
  { key: "maxTimeMs", label: "MaxTimeMS", placeholder: "60000" },
];

/** Every option of a history entry beside its filter, so that no two different entries read alike. */
export function historyExtra(entry: QueryRecord): string {
  const parts: [string, string][] = [
    ["project", entry.projection],
    ["sort", entry.sort],
    ["collation", entry.collation],
    ["hint", entry.hint],
    ["skip", entry.skip],
    ["limit", entry.limit],
    ["maxTimeMS", entry.maxTimeMs],
  ];
  return parts
    .filter(([, value]) => value.trim() !== "")
    .map(([name, value]) => `${name} ${value.trim()}`)
    .join(" ");
}

export function QueryBar({ typed, onTyped, onApply, onClear, onExplain, history, busy }: QueryBarProps) {
  const td = useTranslator(docsMessages);
  const [showHistory, setShowHistory] = useState(false);
  const [showOptions, setShowOptions] = useState(false);
  const typedRef = useRef(typed);
  typedRef.current = typed;
  const set = (key: keyof QueryRecord, value: string) => onTyped({ ...typedRef.current, [key]: value });
  const apply = () => {
    setShowHistory(false);
    onApply();
  };
  useEffect(() => {
    if (!showHistory) return;
    const close = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      event.stopPropagation();
      setShowHistory(false);
    };
    window.addEventListener("keydown", close, true);
    return () => window.removeEventListener("keydown", close, true);
  }, [showHistory]);
  const placeholder = (text: string) => (text.startsWith("docs.") ? td(text as "docs.sortPlaceholder") : text);

  return (
    <div className="query-bar-wrap">
      <div className="query-bar">
        <div className="query-filter">
          <SearchIcon size={14} className="query-filter-icon" />
          <QueryEditor
            value={typed.filter}
            onChange={(text) => set("filter", text)}
            onRun={apply}
            singleLine
            placeholder={td("docs.filterPlaceholder")}
            label={td("query.filter")}
            testId="filter-editor"
          />
        </div>
        <div className="query-history-anchor">
          <Button
            icon={<HistoryIcon size={14} />}
            title={td("docs.history")}
            aria-label={td("docs.history")}
            aria-expanded={showHistory}
            onClick={() => setShowHistory(!showHistory)}
          />
          {showHistory && (
            <div className="query-history" role="listbox" data-testid="query-history">
              {history.length === 0 ? (
                <div className="muted query-history-empty">{td("docs.historyEmpty")}</div>
              ) : (
                history.map((entry, index) => {
                  const extra = historyExtra(entry);
                  return (
                    <button
                      key={index}
                      type="button"
                      role="option"
                      aria-selected={false}
                      className="query-history-item"
                      onClick={() => {
                        onTyped(entry);
                        setShowHistory(false);
                        onApply(entry);
                      }}
                    >
                      <span className="mono">{entry.filter !== "" ? entry.filter : "{}"}</span>
                      {extra !== "" && <span className="mono muted">{extra}</span>}
                    </button>
                  );
                })
              )}
            </div>
          )}
        </div>
        <Button
          icon={<SlidersIcon size={14} />}
          label={td("docs.options")}
          className={showOptions ? "btn-on" : undefined}
          aria-pressed={showOptions}
          onClick={() => setShowOptions(!showOptions)}
        />
        <Button label={td("query.explain")} onClick={onExplain} />
        <Button label={td("docs.clear")} onClick={onClear} />
        <Button variant="primary" label={td("docs.find")} loading={busy} onClick={apply} />
      </div>
      {showOptions && (
        <div className="query-options" data-testid="query-options">
          {OPTION_FIELDS.map(({ key, label, placeholder: hint }) => (
            <label key={key} className="query-option">
              <span className="query-option-label">{label}</span>
              <input
                className="field-mono"
                value={typed[key]}
                placeholder={placeholder(hint)}
                spellCheck={false}
                onChange={(event) => set(key, event.target.value)}
                onKeyDown={(event) => event.key === "Enter" && apply()}
              />
            </label>
          ))}
          <div className="query-option query-option-numbers">
            {NUMBER_FIELDS.map(({ key, label, placeholder: hint }) => (
              <label key={key} className="query-option">
                <span className="query-option-label">{label}</span>
                <input
                  className="field-mono"
                  value={typed[key]}
                  placeholder={hint}
                  inputMode="numeric"
                  onChange={(event) => set(key, event.target.value)}
                  onKeyDown={(event) => event.key === "Enter" && apply()}
                />
              </label>
            ))}
          </div>
        </div>
      )}
    </div>
  );
}
