import { Square, SquareTerminal } from "lucide-react";
import { StatusChip } from "../../components/StatusChip";
import { isLiveAgent } from "../../rules/team";
import type { Agent } from "../../shell";
import { teamStore } from "../../stores";

export function AgentButtons({ projectId, agent, locked }: { projectId: string; agent: Agent; locked: boolean }) {
  return (
    <>
      {agent.terminalId && (
        <button type="button" className="ws-button" disabled={locked} onClick={() => teamStore.getState().show(agent)}>
          <SquareTerminal size={12} aria-hidden="true" /> Open agent
        </button>
      )}
      {isLiveAgent(agent) && (
        <button
          type="button"
          className="ws-button"
          disabled={locked}
          onClick={() => void teamStore.getState().stop(projectId, agent)}
        >
          <Square size={12} aria-hidden="true" /> Stop
        </button>
      )}
    </>
  );
}

/** An agent's status chip, green while live; its words are shown capitalised by the style sheet. */
export function AgentStatus({ text, live }: { text: string; live: boolean }) {
  return (
    <StatusChip className="ws-agent-status" tone={live ? "live" : "neutral"}>
      {text}
    </StatusChip>
  );
}
