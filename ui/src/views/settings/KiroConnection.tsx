import { useEffect, useRef, useState } from "react";
import { openLink } from "../../links/openLink";
import type { KiroStatus } from "../../shell";
import { kiroUsageStore, layoutStore, teamStore, terminalStore } from "../../stores";
import {
  BROWSER_FAILED,
  KIRO_APP_URL,
  KIRO_INSTALL_URL,
  KIRO_LOGIN_STARTED,
  KIRO_NOT_INSTALLED,
  KIRO_TERMINAL_FAILED,
  kiroErrorText,
  readKiroStatus,
} from "./kiroConnection";

/** Whether the Kiro CLI is installed and signed in, and its login in a terminal. */
export function KiroConnection() {
  const [status, setStatus] = useState<KiroStatus | null>(null);
  const [message, setMessage] = useState("");
  const [working, setWorking] = useState(false);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    readKiroStatus()
      .then((answer) => mounted.current && setStatus(answer))
      .catch((error: unknown) => mounted.current && setMessage(kiroErrorText(error)));
    return () => {
      mounted.current = false;
    };
  }, []);

  const task = async (body: () => Promise<void>) => {
    setWorking(true);
    setMessage("");
    try {
      await body();
    } catch (error) {
      if (mounted.current) setMessage(kiroErrorText(error));
    } finally {
      if (mounted.current) setWorking(false);
    }
  };

  const check = () =>
    task(async () => {
      const answer = await readKiroStatus();
      if (mounted.current) setStatus(answer);
      await teamStore.getState().refreshAgentAvailability();
      await kiroUsageStore.getState().refresh(true);
    });

  const connect = () =>
    task(async () => {
      const answer = await readKiroStatus();
      if (!mounted.current) return;
      setStatus(answer);
      if (!answer.installed) {
        setMessage(KIRO_NOT_INSTALLED);
        return;
      }
      layoutStore.getState().setTerminalVisible(true);
      const terminals = terminalStore.getState();
      const id = await terminals.open(undefined, {
        projectId: terminals.projectId ?? "",
        cwd: terminals.projectCwd,
        loginProvider: "Kiro",
        label: "Kiro login",
      });
      if (id === undefined) throw new Error(terminalStore.getState().error || KIRO_TERMINAL_FAILED);
      if (mounted.current) setStatus({ ...answer, message: KIRO_LOGIN_STARTED });
    });

  const visit = (address: string) => {
    openLink(address).catch(() => mounted.current && setMessage(BROWSER_FAILED));
  };

  const line = message || status?.message || "Checking Kiro CLI…";
  return (
    <div className="ws-kiro-connection">
      <p className="ws-kiro-status selectable" role="status">
        {line}
      </p>
      {status?.cliPath && (
        <p className="ws-kiro-cli">
          CLI: <code>{status.cliPath}</code>
        </p>
      )}
      <div className="ws-kiro-actions">
        <button type="button" className="ws-button ws-button-primary" disabled={working} onClick={() => void connect()}>
          {working ? "Working…" : status?.signedIn ? "Reconnect Kiro" : "Connect Kiro"}
        </button>
        <button type="button" className="ws-button" disabled={working} onClick={() => void check()}>
          {working ? "Working…" : "Check connection"}
        </button>
        <button type="button" className="ws-button ws-button-ghost" onClick={() => visit(KIRO_INSTALL_URL)}>
          Install CLI
        </button>
        <button type="button" className="ws-button ws-button-ghost" onClick={() => visit(KIRO_APP_URL)}>
          View credits
        </button>
      </div>
    </div>
  );
}
