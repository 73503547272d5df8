import { useStore } from "zustand";
import { Select } from "../../components/Select";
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
  const options = PROVIDERS.map((provider) => ({
    value: provider as string,
    label: available[provider] === false ? `${provider} · not installed` : provider,
  }));
  return <Select label={label} value={value} options={options} disabled={disabled} onChange={onChange} />;
}
