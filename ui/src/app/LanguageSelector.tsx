/**
 * The status bar's language choice: a globe with the current language, and
 * the list above it. Escape or a choice closes the list and gives the focus
 * back to the globe.
 */
import { useEffect, useRef, useState } from "react";

import { CheckIcon, GlobeIcon } from "../components/icons";
import { commonMessages, languages, setLanguage, useLang, useTranslator } from "../i18n";

export function LanguageSelector() {
  const t = useTranslator(commonMessages);
  const lang = useLang();
  const [open, setOpen] = useState(false);
  const ref = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);

  const close = () => {
    setOpen(false);
    button.current?.focus();
  };

  useEffect(() => {
    if (!open) return;
    const onPress = (event: MouseEvent) => {
      if (ref.current !== null && !ref.current.contains(event.target as Node)) setOpen(false);
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      setOpen(false);
      button.current?.focus();
    };
    window.addEventListener("mousedown", onPress);
    window.addEventListener("keydown", onKey);
    return () => {
      window.removeEventListener("mousedown", onPress);
      window.removeEventListener("keydown", onKey);
    };
  }, [open]);

  const current = languages.find((language) => language.code === lang);
  return (
    <div className="language-selector" ref={ref}>
      <button
        ref={button}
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
                  close();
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
