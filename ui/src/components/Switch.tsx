import clsx from "clsx";
import "./controls.css";

export interface SwitchProps {
  checked: boolean;
  onChange: (checked: boolean) => void;
  /** Accessible name when no visible label is tied to `id`. */
  label?: string;
  id?: string;
  disabled?: boolean;
  className?: string;
}

/** A checkbox drawn as a switch, announced as one. */
export function Switch({ checked, onChange, label, id, disabled, className }: SwitchProps) {
  return (
    <span className={clsx("ws-switch", className)}>
      <input
        id={id}
        type="checkbox"
        role="switch"
        aria-label={label}
        checked={checked}
        disabled={disabled}
        onChange={(event) => onChange(event.target.checked)}
      />
      <span className="ws-switch-track" aria-hidden="true">
        <span className="ws-switch-thumb" />
      </span>
    </span>
  );
}
