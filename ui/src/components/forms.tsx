/** Form pieces: segmented choices, labelled fields and check boxes. */
import type { ReactNode } from "react";

export interface Choice<T extends string> {
  value: T;
  label: ReactNode;
  title?: string;
}

export interface SegmentedChoiceProps<T extends string> {
  value: T;
  options: readonly Choice<T>[];
  onChange: (value: T) => void;
}

export function SegmentedChoice<T extends string>({ value, options, onChange }: SegmentedChoiceProps<T>) {
  return (
    <div className="segmented" role="radiogroup">
      {options.map((option) => (
        <button
          key={option.value}
          type="button"
          role="radio"
          aria-checked={option.value === value}
          className={option.value === value ? "segmented-item active" : "segmented-item"}
          title={option.title}
          onClick={() => onChange(option.value)}
        >
          {option.label}
        </button>
      ))}
    </div>
  );
}

export interface LabelledFieldProps {
  label: ReactNode;
  hint?: ReactNode;
  children: ReactNode;
  /** For a group of controls (segmented choices), which a label element would wrongly click. */
  group?: boolean;
}

/** For a single control the label is its own label element, so clicking it focuses the control. */
export function LabelledField({ label, hint, children, group = false }: LabelledFieldProps) {
  const content = (
    <>
      <span className="labelled-field-label">{label}</span>
      {children}
      {hint !== undefined && hint !== null && <span className="labelled-field-hint">{hint}</span>}
    </>
  );
  return group ? (
    <div className="labelled-field" role="group">
      {content}
    </div>
  ) : (
    <label className="labelled-field">{content}</label>
  );
}

export interface CheckboxProps {
  checked: boolean;
  onChange: (checked: boolean) => void;
  label: ReactNode;
  disabled?: boolean;
}

export function Checkbox({ checked, onChange, label, disabled }: CheckboxProps) {
  return (
    <label className="checkbox">
      <input
        type="checkbox"
        checked={checked}
        disabled={disabled}
        onChange={(event) => onChange(event.target.checked)}
      />
      <span>{label}</span>
    </label>
  );
}
