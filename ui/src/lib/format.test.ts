import { afterEach, describe, expect, it } from "vitest";

import { resetLanguageForTests, setLanguage, startLanguage } from "../i18n/languages";
import { formatBytes, formatMs, formatNumber, formatSeconds } from "./format";

describe("formatBytes", () => {
  it.each([
    [0, "0 B"],
    [512, "512 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1536, "1.5 KB"],
    [102_400, "100 KB"],
    [1_572_864, "1.5 MB"],
    [120 * 1024 * 1024, "120 MB"],
    [2 * 1024 ** 5, "2048 TB"],
    [undefined, "—"],
    [null, "—"],
    [Number.NaN, "—"],
    [Number.POSITIVE_INFINITY, "—"],
  ])("%s gives %s", (value, text) => {
    expect(formatBytes(value)).toBe(text);
  });
});

describe("formatMs", () => {
  it.each([
    [0.25, "0.25 ms"],
    [0.5, "0.50 ms"],
    [87, "87 ms"],
    [999.4, "999 ms"],
    [1500, "1.50 s"],
    [undefined, "—"],
    [Number.NaN, "—"],
  ])("%s gives %s", (value, text) => {
    expect(formatMs(value)).toBe(text);
  });
});

describe("formatSeconds", () => {
  it.each([
    [42, "42s"],
    [59.6, "60s"],
    [303, "5m 3s"],
    [3599, "59m 59s"],
    [3600, "1h 0m"],
    [93_840, "26h 4m"],
    [172_799, "47h 59m"],
    [172_800, "2d 0h"],
    [266_400, "3d 2h"],
  ])("%s gives %s", (value, text) => {
    expect(formatSeconds(value)).toBe(text);
  });
});

describe("formatNumber", () => {
  afterEach(() => resetLanguageForTests());

  it("groups digits in the interface language and limits the decimals", () => {
    startLanguage({ navigator: { languages: ["en-US"] } });
    expect(formatNumber(1234567)).toBe("1,234,567");
    expect(formatNumber(1234.5678, 2)).toBe("1,234.57");
    expect(formatNumber(0.5)).toBe("1");
    setLanguage("pt");
    expect(formatNumber(1234567)).toBe("1.234.567");
    expect(formatNumber(1234.5, 1)).toBe("1.234,5");
  });

  it("shows a dash for absent and non-finite values", () => {
    expect(formatNumber(undefined)).toBe("—");
    expect(formatNumber(Number.NaN)).toBe("—");
    expect(formatNumber(Number.NEGATIVE_INFINITY)).toBe("—");
  });
});

describe("sizes and durations in the interface's language", () => {
  afterEach(() => resetLanguageForTests());

  it.each([
    ["en", "1.9 MB/s", "3.0 GB", "0.25 ms", "1.50 s", "2048 TB"],
    ["pt", "1,9 MB/s", "3,0 GB", "0,25 ms", "1,50 s", "2048 TB"],
    ["es", "1,9 MB/s", "3,0 GB", "0,25 ms", "1,50 s", "2048 TB"],
    ["zh", "1.9 MB/s", "3.0 GB", "0.25 ms", "1.50 s", "2048 TB"],
  ] as const)("use the decimal mark of %s", (lang, rate, size, ms, s, huge) => {
    startLanguage({ navigator: { languages: ["en-US"] } });
    setLanguage(lang);
    expect(`${formatBytes(1.9 * 1024 * 1024)}/s`).toBe(rate);
    expect(formatBytes(3 * 1024 ** 3)).toBe(size);
    expect(formatMs(0.25)).toBe(ms);
    expect(formatMs(1500)).toBe(s);
    expect(formatBytes(2 * 1024 ** 5)).toBe(huge);
  });
});
