import { ArrowLeft, Check, Download, Gauge, Keyboard, LayoutPanelLeft, RotateCcw, Search, SlidersHorizontal, SquareTerminal, UserRound } from "lucide-react";
import { useEffect, useId, useState } from "react";
import type { ReactNode } from "react";
import { useStore } from "zustand";
import { ModelPicker } from "../../components/ModelPicker";
import { Select } from "../../components/Select";
import { Switch } from "../../components/Switch";
import type { Project } from "../../shell";
import { INSTRUCTIONS_LIMIT } from "../../storage/preferences";
import type { Preferences } from "../../storage/preferences";
import {
  claudeUsageStore,
  codexUsageStore,
  kiroUsageStore,
  modelCatalogStore,
  preferencesStore,
  terminalStore,
  updateStore,
} from "../../stores";
import { KiroConnection } from "./KiroConnection";
import { SETTINGS_GROUPS, visibleGroups } from "./settingsGroups";
import type { GroupId, SettingsRow } from "./settingsGroups";
import "./settings.css";

const ICONS: Record<GroupId, ReactNode> = {
  sessions: <SlidersHorizontal size={14} aria-hidden="true" />,
  accounts: <UserRound size={14} aria-hidden="true" />,
  workspace: <LayoutPanelLeft size={14} aria-hidden="true" />,
  usage: <Gauge size={14} aria-hidden="true" />,
  updates: <Download size={14} aria-hidden="true" />,
  terminal: <SquareTerminal size={14} aria-hidden="true" />,
  keyboard: <Keyboard size={14} aria-hidden="true" />,
};

async function refreshAllUsage() {
  await Promise.all([codexUsageStore, claudeUsageStore, kiroUsageStore].map((s) => s.getState().refresh(true)));
}

function openUpdateDialog() {
  updateStore.getState().open();
}

export interface SettingsPageProps {
  project?: Project;
  /** Leaves the page: the workspace returns to its session, the home closes the page. */
  onBack?: () => void;
  /** The workspace's usage refresh; without one every usage store refreshes. */
  onRefreshUsage?: () => void | Promise<void>;
}

export function SettingsPage(props: SettingsPageProps) {
  const { onBack, onRefreshUsage = refreshAllUsage } = props;
  const preferences = useStore(preferencesStore, (s) => s.preferences);
  const persisted = useStore(preferencesStore, (s) => s.persisted);
  const shells = useStore(terminalStore, (s) => s.shells);
  const [selected, setSelected] = useState<GroupId>("sessions");
  const [search, setSearch] = useState("");
  const [restored, setRestored] = useState(false);
  const searchId = useId();

  useEffect(() => {
    // The shell list comes with the terminals' start-up; its failure shows in the dock.
    terminalStore.getState().initialize().catch(() => {});
  }, []);

  const searching = search.trim() !== "";
  const groups = visibleGroups(selected, search);
  const update = (partial: Partial<Preferences>) => preferencesStore.getState().update(partial);

  return (
    <section className="ws-settings" aria-labelledby={`${searchId}-heading`}>
      <header className="ws-settings-header">
        <div>
          <h1 id={`${searchId}-heading`}>Settings</h1>
          <p className="ws-settings-subtitle">Preferences for this device</p>
        </div>
        <span className="ws-settings-saved" data-persisted={persisted}>
          {persisted ? (
            <>
              <Check size={13} aria-hidden="true" /> Saved locally
            </>
          ) : (
            "Storage unavailable · changes apply for this visit"
          )}
        </span>
        <button type="button" className="ws-button" onClick={() => onBack?.()}>
          <ArrowLeft size={14} aria-hidden="true" /> Back to session
        </button>
      </header>
      <div className="ws-settings-layout">
        <nav className="ws-settings-nav" aria-label="Settings categories">
          {SETTINGS_GROUPS.map((group) => (
            <button
              key={group.id}
              type="button"
              className="ws-settings-nav-item"
              aria-label={group.heading}
              aria-current={!searching && group.id === selected ? "page" : undefined}
              onClick={() => {
                setSelected(group.id);
                setSearch("");
              }}
            >
              {ICONS[group.id]}
              <span>{group.heading}</span>
            </button>
          ))}
        </nav>
        <div className="ws-settings-content">
          <div className="ws-settings-search">
            <Search size={14} aria-hidden="true" />
            <input
              type="search"
              className="ws-input"
              aria-label="Search settings"
              placeholder="Find a setting…"
              value={search}
              autoFocus
              onChange={(event) => setSearch(event.target.value)}
            />
          </div>
          {groups.map((group) => (
            <section key={group.id} className="ws-settings-group" aria-labelledby={`${searchId}-${group.id}`}>
              <h2 id={`${searchId}-${group.id}`}>{group.heading}</h2>
              <p className="ws-settings-group-description">{group.description}</p>
              <div className="ws-settings-rows">
                {group.rows.map((row) => (
                  <SettingRow key={row.id} row={row} preferences={preferences} update={update} shells={shells} />
                ))}
              </div>
              {group.id === "usage" && (
                <div className="ws-settings-usage-check">
                  <button type="button" className="ws-button" onClick={() => void onRefreshUsage()}>
                    Check usage now
                  </button>
                  <span className="ws-settings-note">Manual checks work when automatic checks are off.</span>
                </div>
              )}
            </section>
          ))}
          {searching && groups.length === 0 && (
            <p className="ws-settings-empty">No settings match “{search}”.</p>
          )}
          <footer className="ws-settings-footer">
            <button
              type="button"
              className="ws-button"
              onClick={() => {
                preferencesStore.getState().reset();
                setRestored(true);
              }}
            >
              <RotateCcw size={14} aria-hidden="true" /> Restore defaults
            </button>
            <span role="status" className="ws-settings-restored">
              {restored ? "Preferences restored." : ""}
            </span>
            <span className="ws-settings-note">Your saved sessions, tasks, and instructions stay intact.</span>
          </footer>
        </div>
      </div>
    </section>
  );
}

function SettingRow(props: {
  row: SettingsRow;
  preferences: Preferences;
  update: (partial: Partial<Preferences>) => void;
  shells: ReturnType<typeof terminalStore.getState>["shells"];
}) {
  const { row, preferences, update, shells } = props;
  const id = useId();
  const control = row.control;
  const full = control.kind === "instructions" || control.kind === "kiro";
  const tied =
    control.kind === "select" || control.kind === "switch" || control.kind === "instructions" || control.kind === "updates";
  const descriptionId = `${id}-description`;
  const labelId = `${id}-label`;

  let body: ReactNode;
  switch (control.kind) {
    case "select": {
      const value = preferences[control.key] as string | number;
      body = (
        <Select
          id={id}
          value={value}
          options={control.choices({ shells })}
          disabled={control.disabledWhen?.(preferences) ?? false}
          onChange={(next) => update({ [control.key]: next } as Partial<Preferences>)}
        />
      );
      break;
    }
    case "switch":
      body = (
        <Switch
          id={id}
          checked={preferences[control.key] as boolean}
          disabled={control.disabledWhen?.(preferences) ?? false}
          onChange={(checked) => update({ [control.key]: checked } as Partial<Preferences>)}
        />
      );
      break;
    case "model":
      body = (
        <ModelPicker
          provider={control.provider}
          label={`${control.provider} default model`}
          value={preferences.defaultModels[control.provider]}
          catalog={modelCatalogStore}
          onChange={(model) => update({ defaultModels: { ...preferences.defaultModels, [control.provider]: model } })}
        />
      );
      break;
    case "instructions":
      body = (
        <textarea
          id={id}
          className="ws-textarea"
          rows={4}
          maxLength={INSTRUCTIONS_LIMIT}
          placeholder="Project conventions or preferences for your coding agent…"
          value={preferences.defaultInstructions}
          aria-describedby={descriptionId}
          onChange={(event) => update({ defaultInstructions: event.target.value })}
        />
      );
      break;
    case "kiro":
      body = <KiroConnection />;
      break;
    case "updates":
      body = (
        // Named by the row's label and its own text, so that both the row and the action are heard.
        <button
          type="button"
          id={id}
          className="ws-button"
          aria-labelledby={`${labelId} ${id}`}
          aria-describedby={descriptionId}
          onClick={openUpdateDialog}
        >
          Check for updates
        </button>
      );
      break;
    case "keys":
      body = <kbd className="ws-settings-keys">{control.text(preferences)}</kbd>;
      break;
  }

  return (
    <div className="ws-settings-row" data-full={full} data-setting={row.id}>
      <div className="ws-settings-row-text">
        {tied ? (
          <label htmlFor={id} id={labelId} className="ws-settings-label">
            {row.label}
          </label>
        ) : (
          <span className="ws-settings-label">{row.label}</span>
        )}
        <p id={descriptionId} className="ws-settings-description">
          {row.description}
        </p>
      </div>
      <div className="ws-settings-control">{body}</div>
    </div>
  );
}
