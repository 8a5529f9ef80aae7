/** The status bar's language choice: a globe with the current language, and the list above it. */
import { useEffect, useRef, useState } from "react";

import { CheckIcon, GlobeIcon } from "../components/icons";
import { commonMessages, languages, setLanguage, useLang, useTranslator } from "../i18n";

export function LanguageSelector() {
  const t = useTranslator(commonMessages);
  const lang = useLang();
  const [open, setOpen] = useState(false);
  const ref = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!open) return;
    const onPress = (event: MouseEvent) => {
      if (ref.current !== null && !ref.current.contains(event.target as Node)) setOpen(false);
    };
    window.addEventListener("mousedown", onPress);
    return () => window.removeEventListener("mousedown", onPress);
  }, [open]);

  const current = languages.find((language) => language.code === lang);
  return (
    <div className="language-selector" ref={ref}>
      <button
        type="button"
        className="status-button"
        title={t("status.language")}
        aria-label={t("status.language")}
        aria-expanded={open}
        onClick={() => setOpen((v) => !v)}
      >
        <GlobeIcon size={12} />
        <span>{current?.short}</span>
      </button>
      {open && (
        <ul className="language-list" role="listbox" aria-label={t("status.language")}>
          {languages.map((language) => (
            <li key={language.code}>
              <button
                type="button"
                role="option"
                aria-selected={language.code === lang}
                onClick={() => {
                  setLanguage(language.code);
                  setOpen(false);
                }}
              >
                <span className="language-check">{language.code === lang && <CheckIcon size={12} />}</span>
                {language.label}
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
