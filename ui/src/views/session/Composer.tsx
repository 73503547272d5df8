import { SlidersHorizontal } from "lucide-react";
import type { RefObject } from "react";
import { ModelPicker } from "../../components/ModelPicker";
import { ProviderLogo } from "../../components/ProviderLogo";
import { Select } from "../../components/Select";
import { PROVIDERS } from "../../rules/providers";
import type { ProviderName } from "../../rules/providers";
import { isSubmitKey } from "../../rules/submitKey";
import type { SubmitShortcut } from "../../rules/submitKey";
import { SESSION_MODES } from "../../storage/preferences";
import type { SessionMode } from "../../storage/preferences";
import type { Session } from "../../storage/sessions";
import { modelCatalogStore } from "../../stores";

export interface ComposerProps {
  session: Session;
  projectName: string;
  live: boolean;
  submitShortcut: SubmitShortcut;
  composerRef: RefObject<HTMLTextAreaElement | null>;
  onDraft: (text: string) => void;
  onSaveTask: () => void;
  onProvider: (provider: ProviderName) => void;
  onModel: (model: string) => void;
  onMode: (mode: SessionMode) => void;
  onShowContext: () => void;
}

/** Where a task is written and saved, with the session's agent, model and mode. */
export function Composer({
  session,
  projectName,
  live,
  submitShortcut,
  composerRef,
  onDraft,
  onSaveTask,
  onProvider,
  onModel,
  onMode,
  onShowContext,
}: ComposerProps) {
  const draft = session.draft ?? "";
  const enter = submitShortcut === "enter";
  return (
    <div className="ws-composer" data-workspace-zone="composer">
      <form
        className="ws-composer-box"
        onSubmit={(event) => {
          event.preventDefault();
          onSaveTask();
        }}
      >
        <label htmlFor="task-input" className="visually-hidden">
          Describe your coding task
        </label>
        <textarea
          id="task-input"
          ref={composerRef}
          data-workspace-editor="draft"
          className="ws-composer-input"
          placeholder="Describe a task, ask a question, or plan your next change…"
          rows={2}
          value={draft}
          onChange={(event) => onDraft(event.target.value)}
          onKeyDown={(event) => {
            if (!isSubmitKey(event, submitShortcut)) return;
            event.preventDefault();
            onSaveTask();
          }}
        />
        <div className="ws-composer-tools">
          <span className="ws-composer-provider" data-agent-provider={session.provider}>
            <ProviderLogo provider={session.provider} />
            <Select label="Coding agent" value={session.provider} options={PROVIDERS} disabled={live} onChange={onProvider} />
          </span>
          <ModelPicker
            provider={session.provider}
            value={session.model}
            label="Session model"
            disabled={live}
            catalog={modelCatalogStore}
            onChange={onModel}
          />
          <Select label="Session mode" value={session.mode} options={SESSION_MODES} onChange={onMode} />
          <button type="button" className="ws-button ws-button-ghost" onClick={onShowContext}>
            <SlidersHorizontal size={13} aria-hidden="true" /> Context
          </button>
          <span className="ws-composer-spacer" />
          <button type="submit" className="ws-button ws-button-primary" disabled={draft.trim() === ""}>
            Save task
          </button>
        </div>
      </form>
      <div className="ws-composer-footer">
        <span>{live ? "Agent running · open its terminal to interact" : `Tasks saved under ${projectName}`}</span>
        <span className="ws-composer-hint">
          <kbd>{enter ? "Enter" : "Ctrl + Enter"}</kbd> save task · <kbd>{enter ? "Shift + Enter" : "Enter"}</kbd> new line
        </span>
      </div>
    </div>
  );
}
