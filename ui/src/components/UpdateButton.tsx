import { Download, LoaderCircle } from "lucide-react";
import { useStore } from "zustand";
import { updateStore } from "../stores";
import "./updateButton.css";

/** The title bar's sign of a found or installing update; reopens the dialog. */
export function UpdateButton() {
  const status = useStore(updateStore, (s) => s.status);
  const available = useStore(updateStore, (s) => s.result?.available === true);
  const working = status === "downloading" || status === "installing";
  if (!available && !working) return null;
  const text =
    status === "downloading" ? "Downloading update…" : status === "installing" ? "Installing update…" : "Update available";
  return (
    <button
      type="button"
      className="ws-update-button"
      aria-label={text}
      title={text}
      onClick={() => updateStore.getState().open()}
    >
      {working ? (
        <LoaderCircle size={14} className="spin" aria-hidden="true" />
      ) : (
        <Download size={14} aria-hidden="true" />
      )}
      <span className="ws-update-button-text">{text}</span>
    </button>
  );
}
