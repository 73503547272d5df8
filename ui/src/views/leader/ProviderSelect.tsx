import { useId } from "react";
import { useStore } from "zustand";
import { PROVIDERS } from "../../rules/providers";
import { teamStore } from "../../stores";

export interface ProviderSelectProps {
  label: string;
  value: string;
  disabled: boolean;
  onChange: (provider: string) => void;
}

/** A coding-agent choice; a provider whose program was not found stays selectable, marked. */
export function ProviderSelect({ label, value, disabled, onChange }: ProviderSelectProps) {
  const available = useStore(teamStore, (s) => s.available);
  const id = useId();
  return (
    <span className="ws-provider-select">
      <label htmlFor={id} className="visually-hidden">
        {label}
      </label>
      <select id={id} value={value} disabled={disabled} onChange={(event) => onChange(event.target.value)}>
        {PROVIDERS.map((provider) => (
          <option key={provider} value={provider}>
            {provider}
            {available[provider] === false ? " · not installed" : ""}
          </option>
        ))}
      </select>
    </span>
  );
}
