/**
 * One time-series chart. The uPlot instance is made once per language and
 * fed whole column sets; it follows its container's width. The chart library
 * is loaded with the first chart (it reads the screen when it loads).
 */
import "uplot/dist/uPlot.min.css";

import { useEffect, useRef } from "react";
import type uPlot from "uplot";

import { currentLocale, useLang, useTranslator } from "../../i18n";
import { NO_VALUE } from "../../lib/format";
import { type ChartSpec, timeLabels, timeSplits, timeTickSpace, xRange, yLabels, yRange } from "./charts";
import { perfMessages } from "./messages";

const AXIS = { stroke: "#7f8c99", font: "10px Inter, Segoe UI, sans-serif" };
const GRID = { stroke: "#263240", width: 1 };

/** The width of a text in the axes' font; 0 where the page cannot measure text. */
function textWidth(text: string): number {
  const context = document.createElement("canvas").getContext("2d");
  if (context === null) return 0;
  context.font = AXIS.font;
  return context.measureText(text).width;
}

export function PerfChart({ spec, data }: { spec: ChartSpec; data: (number | null)[][] }) {
  const t = useTranslator(perfMessages);
  const box = useRef<HTMLDivElement>(null);
  const plot = useRef<uPlot | null>(null);
  const latest = useRef(data);
  latest.current = data;

  const lang = useLang();
  useEffect(() => {
    const el = box.current;
    if (!el) return;
    const locale = currentLocale();
    const time = new Intl.DateTimeFormat(locale, { hour: "2-digit", minute: "2-digit", second: "2-digit" });
    const format = spec.format(locale);
    const axisTimes = timeLabels(locale);
    // The widest a time label gets in this language: hours with two digits and, where used, the day period.
    const timeSpace = timeTickSpace(textWidth(axisTimes([new Date(2000, 0, 1, 23, 58, 58).getTime() / 1000])[0] ?? ""));
    const fmt = (v: number | null | undefined) => (typeof v === "number" && Number.isFinite(v) ? format(v) : NO_VALUE);
    const opts: uPlot.Options = {
      width: Math.max(100, el.clientWidth),
      height: 180,
      cursor: { drag: { x: false, y: false } },
      legend: { show: true, live: true },
      scales: { x: { time: true, range: (u) => xRange(u.data[0]) }, y: { range: (u) => yRange(u.data) } },
      axes: [
        {
          ...AXIS,
          grid: GRID,
          ticks: GRID,
          space: timeSpace,
          splits: (_u, _axis, min, max, found) => timeSplits(min, max, found),
          values: (_u, vals) => axisTimes(vals),
        },
        { ...AXIS, grid: GRID, ticks: GRID, size: 60, values: (u, vals) => yLabels(u.data, vals, fmt) },
      ],
      series: [
        {
          label: t("perf.slow.when"),
          value: (_u, v) => (typeof v === "number" ? time.format(new Date(v * 1000)) : NO_VALUE),
        },
        ...spec.series.map((s) => ({
          label: s.literal ? s.label : t(s.label as Parameters<typeof t>[0]),
          stroke: s.color,
          width: 1.5,
          points: { show: false },
          value: (_u: uPlot, v: number | null) => fmt(v),
        })),
      ],
    };
    let gone = false;
    let chart: uPlot | null = null;
    // The chart takes its new width in the next frame, not inside the
    // observer's own call: a size set there changes the box under observation
    // in the same round, which the engine reports as a loop of undelivered
    // notifications. One resize a frame, to the width the box has by then.
    let frame = 0;
    const observer = new ResizeObserver(() => {
      if (frame !== 0) return;
      frame = requestAnimationFrame(() => {
        frame = 0;
        const width = el.clientWidth;
        if (width > 0 && chart !== null && chart.width !== width) chart.setSize({ width, height: 180 });
      });
    });
    void import("uplot").then(({ default: UPlot }) => {
      if (gone) return;
      chart = new UPlot(opts, latest.current as uPlot.AlignedData, el);
      plot.current = chart;
      observer.observe(el);
    });
    return () => {
      gone = true;
      observer.disconnect();
      cancelAnimationFrame(frame);
      chart?.destroy();
      plot.current = null;
    };
    // The chart is made again only when the language changes.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [lang, spec]);

  useEffect(() => {
    plot.current?.setData(data as uPlot.AlignedData);
  }, [data]);

  return <div ref={box} className="perf-chart" data-testid={`perf-chart-${spec.id}`} />;
}
