/** A figure card of the analysis and pattern views: a small label over a large value, in an optional tone. */
import "./analysis.css";

export function FigureCard({
  label,
  value,
  tone,
}: {
  label: string;
  value: string;
  tone?: "warn" | "danger" | undefined;
}) {
  return (
    <div className="an-figure">
      <div className="an-figure-label">{label}</div>
      <div className={tone ? `an-figure-value ${tone}` : "an-figure-value"}>{value}</div>
    </div>
  );
}
