import clsx from "clsx";
import { ChevronDown } from "lucide-react";
import "./controls.css";

export interface SelectOption<T extends string | number> {
  value: T;
  label: string;
}

export interface SelectProps<T extends string | number> {
  value: T;
  options: readonly (T | SelectOption<T>)[];
  onChange: (value: T) => void;
  /** Accessible name when no visible label is tied to `id`. */
  label?: string;
  id?: string;
  disabled?: boolean;
  className?: string;
}

function option<T extends string | number>(entry: T | SelectOption<T>): SelectOption<T> {
  return typeof entry === "object" ? entry : { value: entry, label: String(entry) };
}

/** The native select, styled; values keep their type. */
export function Select<T extends string | number>({ value, options, onChange, label, id, disabled, className }: SelectProps<T>) {
  const list = options.map(option);
  return (
    <span className={clsx("ws-select", className)}>
      <select
        id={id}
        aria-label={label}
        value={String(value)}
        disabled={disabled}
        onChange={(event) => {
          const hit = list.find((o) => String(o.value) === event.target.value);
          if (hit) onChange(hit.value);
        }}
      >
        {list.map((o) => (
          <option key={String(o.value)} value={String(o.value)}>
            {o.label}
          </option>
        ))}
      </select>
      <ChevronDown className="ws-select-chevron" size={12} aria-hidden="true" />
    </span>
  );
}
