import type { Project } from "../../shell";
import "../placeholder.css";

export interface SettingsPageProps {
  project?: Project;
  /** Leaves the settings page. */
  onBack?: () => void;
  /** Refreshes the usage checks with the frame's notices. */
  onRefreshUsage?: () => void;
}

export function SettingsPage(_props: SettingsPageProps) {
  return (
    <section className="ws-placeholder-view" aria-label="Settings">
      <h1>Settings</h1>
      <p>Preferences for this device</p>
    </section>
  );
}
