import { RefreshCw } from "lucide-react";
import { useEffect, useId, useState } from "react";
import { useStore } from "zustand";
import { normalizeModelId } from "../rules/modelId";
import { EMPTY_CATALOG } from "../stores/modelCatalogStore";
import type { ModelCatalogStore } from "../stores/modelCatalogStore";
import "./controls.css";

const CUSTOM = "__custom__";

export interface ModelPickerProps {
  provider: string;
  value: string;
  onChange: (model: string) => void;
  disabled?: boolean;
  label?: string;
  catalog: ModelCatalogStore;
}

/** A provider's model: the CLI default, a listed model, or a custom ID. */
export function ModelPicker({ provider, value, onChange, disabled = false, label = "Model", catalog }: ModelPickerProps) {
  const entry = useStore(catalog, (s) => s.catalogs[provider] ?? EMPTY_CATALOG);
  const [custom, setCustom] = useState(false);
  const [text, setText] = useState(value);
  const id = useId();

  useEffect(() => {
    void catalog.getState().load(provider);
    setCustom(false);
  }, [catalog, provider]);

  useEffect(() => setText(value), [value]);

  const invalid = text !== "" && normalizeModelId(text) === "";
  const listed = entry.models.some((m) => m.id === value);
  const apply = () => {
    if (disabled || invalid || text === value) return;
    onChange(normalizeModelId(text));
  };

  return (
    <div className="model-picker">
      <label htmlFor={`${id}-select`} className="visually-hidden">
        {label}
      </label>
      <select
        id={`${id}-select`}
        title={`${provider} model`}
        disabled={disabled}
        value={custom ? CUSTOM : value}
        onChange={(event) => {
          const next = event.target.value;
          if (next === CUSTOM) {
            setCustom(true);
            return;
          }
          setCustom(false);
          onChange(next);
        }}
      >
        <option value="">{entry.loading ? "CLI default · loading…" : "CLI default"}</option>
        {value !== "" && !listed && <option value={value}>{value}</option>}
        {entry.models.map((m) => (
          <option key={m.id} value={m.id}>
            {m.label}
          </option>
        ))}
        <option value={CUSTOM}>Custom model ID…</option>
      </select>
      <button
        type="button"
        aria-label={`Refresh ${label.toLowerCase()} choices`}
        title="Refresh models"
        disabled={disabled || entry.loading}
        onClick={() => void catalog.getState().load(provider, true)}
      >
        <RefreshCw size={12} aria-hidden="true" />
      </button>
      {custom && (
        <>
          <input
            type="text"
            aria-label={`${label} custom ID`}
            placeholder="Model ID"
            maxLength={160}
            aria-invalid={invalid}
            value={text}
            onChange={(event) => setText(event.target.value)}
            onKeyDown={(event) => {
              if (event.key === "Enter" && !invalid) apply();
            }}
          />
          <button type="button" disabled={disabled || invalid || text === value} onClick={apply}>
            Apply
          </button>
        </>
      )}
      {invalid ? (
        <p className="model-picker-status">Enter a valid model ID.</p>
      ) : (
        entry.error !== "" && <p className="model-picker-status">{entry.error}</p>
      )}
    </div>
  );
}
