/**
 * Number, size and duration texts shown throughout the interface. Absent or
 * non-finite values read as a dash, so a view never prints "NaN".
 */
import { currentLocale } from "../i18n";

export const NO_VALUE = "—";

const BYTE_UNITS = ["B", "KB", "MB", "GB", "TB"] as const;

function finite(value: number | null | undefined): value is number {
  return typeof value === "number" && Number.isFinite(value);
}

/** 512 B, 1.5 KB (1,5 KB in Portuguese), 120 MB; whole numbers from 100 up and for bytes, one decimal below. */
export function formatBytes(value: number | null | undefined): string {
  return bytesIn(currentLocale())(value);
}

/**
 * Sizes as `formatBytes` writes them, with the decimal mark of `locale`; the
 * number formats are made once, when the function is.
 */
export function bytesIn(locale: string): (value: number | null | undefined) => string {
  const whole = fixedFormat(locale, 0);
  const tenths = fixedFormat(locale, 1);
  return (value) => {
    if (!finite(value)) return NO_VALUE;
    let size = value;
    let unit = 0;
    while (Math.abs(size) >= 1024 && unit < BYTE_UNITS.length - 1) {
      size /= 1024;
      unit += 1;
    }
    const format = Math.abs(size) >= 100 || unit === 0 ? whole : tenths;
    return `${format.format(size)} ${BYTE_UNITS[unit]}`;
  };
}

/**
 * Exactly `digits` decimals with the decimal mark of `locale` ("1.5" in
 * English, "1,5" in Portuguese and Spanish), digits not grouped.
 */
function fixedFormat(locale: string, digits: number): Intl.NumberFormat {
  const key = `${locale}|fixed|${digits}`;
  let format = numberFormats.get(key);
  if (format === undefined) {
    format = new Intl.NumberFormat(locale, {
      useGrouping: false,
      minimumFractionDigits: digits,
      maximumFractionDigits: digits,
    });
    numberFormats.set(key, format);
  }
  return format;
}

function fixed(value: number, digits: number): string {
  return fixedFormat(currentLocale(), digits).format(value);
}

/** Grouped digits in the interface language's locale, with at most `maxFractionDigits` decimals. */
export function formatNumber(value: number | null | undefined, maxFractionDigits = 0): string {
  if (!finite(value)) return NO_VALUE;
  return numberFormat(currentLocale(), maxFractionDigits).format(value);
}

// Making a number format costs far more than using one, and views such as the
// performance monitor format dozens of figures on every tick: one format per
// locale and number of decimals is kept.
const numberFormats = new Map<string, Intl.NumberFormat>();

function numberFormat(locale: string, maxFractionDigits: number): Intl.NumberFormat {
  const key = `${locale}|${maxFractionDigits}`;
  let format = numberFormats.get(key);
  if (format === undefined) {
    format = new Intl.NumberFormat(locale, { useGrouping: true, maximumFractionDigits: maxFractionDigits });
    numberFormats.set(key, format);
  }
  return format;
}

/** 0.25 ms, 87 ms, 1.50 s. */
export function formatMs(milliseconds: number | null | undefined): string {
  if (!finite(milliseconds)) return NO_VALUE;
  if (milliseconds < 1) return `${fixed(milliseconds, 2)} ms`;
  if (milliseconds < 1000) return `${fixed(milliseconds, 0)} ms`;
  return `${fixed(milliseconds / 1000, 2)} s`;
}

/** 42s, 5m 3s, 26h 4m, 3d 2h: the two largest units that matter. */
export function formatSeconds(seconds: number | null | undefined): string {
  if (!finite(seconds)) return NO_VALUE;
  if (seconds < 60) return `${Math.round(seconds)}s`;
  if (seconds < 3600) {
    const minutes = Math.floor(seconds / 60);
    return `${minutes}m ${Math.round(seconds - minutes * 60)}s`;
  }
  if (seconds < 48 * 3600) {
    const hours = Math.floor(seconds / 3600);
    return `${hours}h ${Math.floor((seconds - hours * 3600) / 60)}m`;
  }
  const days = Math.floor(seconds / 86400);
  return `${days}d ${Math.floor((seconds - days * 86400) / 3600)}h`;
}
