import { errorText, isInsideShell } from "../../shell";
import type { KiroStatus } from "../../shell";
import { kiroStore } from "../../stores";

export const KIRO_OUTSIDE_SHELL = "Kiro login is available in the desktop app. Open Movane on your computer to connect.";
export const KIRO_RESTART = "Restart the desktop app to load the Kiro integration, then try Connect Kiro again.";
export const KIRO_NOT_INSTALLED =
  "Kiro CLI was not found. Use Install CLI below, finish installation, then click Connect Kiro again.";
export const KIRO_LOGIN_STARTED =
  "Choose your sign-in method in the Kiro login terminal, finish in your browser, then click Check connection.";
export const KIRO_TERMINAL_FAILED = "Could not open the Kiro login terminal.";
export const BROWSER_FAILED = "Could not open your browser. Try again.";
export const KIRO_INSTALL_URL = "https://kiro.dev/docs/getting-started/installation/";
export const KIRO_APP_URL = "https://app.kiro.dev/";

/** The sentence a Kiro failure shows: a thrown error reads "Error: …", a refused command its own text. */
export function kiroErrorText(error: unknown): string {
  if (!isInsideShell()) return KIRO_OUTSIDE_SHELL;
  const text = errorText(error);
  if (/kiro_status.*not found/i.test(text) || /unknown command.*kiro_status/i.test(text)) return KIRO_RESTART;
  return text;
}

export function readKiroStatus(): Promise<KiroStatus> {
  return kiroStore.getState().readStatus();
}
