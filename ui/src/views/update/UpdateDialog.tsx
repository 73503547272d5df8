import { CircleCheck, LoaderCircle, X } from "lucide-react";
import { useEffect, useRef } from "react";
import { useStore } from "zustand";
import { BrandMark } from "../../components/BrandMark";
import { Dialog } from "../../components/Dialog";
import { MarkdownView } from "../../markdown/MarkdownView";
import { preferencesStore, updateStore } from "../../stores";
import { isBusy, startAutomaticChecks } from "../../stores/updateStore";
import type { UpdateProgress } from "../../stores/updateStore";
import "../../components/controls.css";
import { formatBytes } from "./formatBytes";
import "./update.css";

// The release build names its update server; a developer build has none.
const UPDATE_HOST: string = import.meta.env.VITE_MOVANE_UPDATE_HOST || "no update server";

function releaseDate(text: string): string {
  const date = new Date(text);
  return Number.isNaN(date.getTime()) ? text : date.toLocaleDateString();
}

function percent(progress: UpdateProgress | undefined): number | undefined {
  if (!progress?.total) return undefined;
  return Math.min(100, Math.round((progress.received / progress.total) * 100));
}

function Summary() {
  const status = useStore(updateStore, (s) => s.status);
  const result = useStore(updateStore, (s) => s.result);
  if (status === "checking") {
    return (
      <div className="ws-update-state" role="status">
        <LoaderCircle size={18} className="spin" aria-hidden="true" />
        <strong>Checking for updates…</strong>
      </div>
    );
  }
  if (status === "uptodate") {
    return (
      <div className="ws-update-state">
        <CircleCheck size={18} className="ws-update-ok" aria-hidden="true" />
        <div>
          <strong>Movane is up to date</strong>
          <p>Version {result?.current} is the latest release.</p>
        </div>
      </div>
    );
  }
  if (result?.available) {
    return (
      <div className="ws-update-state">
        <div>
          <strong>Movane {result.latest} is available</strong>
          <p>You have version {result.current}.</p>
          {result.publishedAt && <p>Released {releaseDate(result.publishedAt)}</p>}
        </div>
      </div>
    );
  }
  return (
    <div className="ws-update-state">
      <div>
        <strong>Couldn’t check for updates</strong>
        {result?.current && <p>Installed version {result.current}</p>}
      </div>
    </div>
  );
}

function Progress() {
  const status = useStore(updateStore, (s) => s.status);
  const progress = useStore(updateStore, (s) => s.progress);
  if (status !== "downloading" && status !== "installing") return null;
  const downloading = status === "downloading";
  const pct = downloading ? percent(progress) : undefined;
  return (
    <div className="ws-update-progress" role="status">
      <div className="ws-update-progress-line">
        <span>{downloading ? "Downloading update…" : "Installing and restarting…"}</span>
        {downloading && <span>{pct !== undefined ? `${pct}%` : formatBytes(progress?.received ?? 0)}</span>}
      </div>
      <progress aria-label="Update download progress" max={100} value={pct} />
      {downloading && pct !== undefined && progress?.total !== undefined && (
        <div className="ws-update-progress-size">
          {formatBytes(progress.received)} of {formatBytes(progress.total)}
        </div>
      )}
    </div>
  );
}

function DialogBody() {
  const status = useStore(updateStore, (s) => s.status);
  const error = useStore(updateStore, (s) => s.error);
  const notes = useStore(updateStore, (s) => s.result?.notes);
  const available = useStore(updateStore, (s) => s.result?.available === true);
  const canInstall = useStore(updateStore, (s) => s.canInstall);
  const { close, check, install } = updateStore.getState();
  const busy = isBusy(status);
  const working = status === "downloading" || status === "installing";
  const dismiss = useRef<HTMLButtonElement>(null);

  // After the modal has opened, which would otherwise focus the first control.
  useEffect(() => {
    const timer = setTimeout(() => dismiss.current?.focus(), 0);
    return () => clearTimeout(timer);
  }, []);

  return (
    <>
      <header className="ws-update-header">
        <BrandMark size={23} />
        <div className="ws-update-heading">
          <h2 id="ws-update-title">Movane updates</h2>
          <p>Updates from {UPDATE_HOST}</p>
        </div>
        <button type="button" className="ws-icon-button" aria-label="Close update dialog" onClick={close}>
          <X size={16} aria-hidden="true" />
        </button>
      </header>
      <div className="ws-update-body">
        <Summary />
        {error && (
          <p className="ws-update-error" role="alert">
            {error}
          </p>
        )}
        <Progress />
        {notes && (
          <section className="ws-update-notes" aria-label="Release notes">
            <h3>What’s new</h3>
            <div className="ws-update-notes-box">
              <MarkdownView source={notes} />
            </div>
          </section>
        )}
        {available && (
          <p className="ws-update-hint">
            Installing stops running agents and terminals, then restarts Movane. Project files and saved work are kept.
            Update signatures are checked before installation.
          </p>
        )}
      </div>
      <footer className="ws-dialog-actions">
        <button type="button" className="ws-button" disabled={busy} onClick={() => void check()}>
          Check again
        </button>
        {canInstall && (
          <button type="button" className="ws-button ws-button-primary" disabled={busy} onClick={() => void install()}>
            Install and restart
          </button>
        )}
        <button type="button" className="ws-button" ref={dismiss} onClick={close}>
          {working ? "Hide" : "Close"}
        </button>
      </footer>
    </>
  );
}

/** The update dialog, rendered once by the app; it also runs the automatic checks. */
export function UpdateDialog() {
  const open = useStore(updateStore, (s) => s.dialogOpen);
  useEffect(() => startAutomaticChecks(updateStore, () => preferencesStore.getState().preferences.autoCheckUpdates), []);
  if (!open) return null;
  return (
    <Dialog labelledBy="ws-update-title" className="ws-update-dialog" onClose={() => updateStore.getState().close()}>
      <DialogBody />
    </Dialog>
  );
}
