import { Bot } from "lucide-react";
import { isLiveAgent } from "../../rules/team";
import type { Agent } from "../../shell";
import { AgentButtons, AgentStatus } from "./AgentButtons";
import type { BoardContext } from "./pageTypes";

function agentName(agent: Agent): string {
  if (agent.role === "leader") return "Leader";
  return agent.taskId ?? "Session";
}

function agentStatus(agent: Agent): string {
  const chatLeader = agent.role === "leader" && agent.sessionId === "leader-chat";
  return chatLeader && !isLiveAgent(agent) ? "idle" : agent.status;
}

export function AgentsSection({ project, board, locked }: BoardContext) {
  const agents = [...board.agents].reverse();
  return (
    <section className="ws-agents" aria-labelledby="ws-agents-heading">
      <h3 id="ws-agents-heading">
        Agents <span className="ws-tag">{agents.length}</span>
      </h3>
      {agents.length === 0 ? (
        <p className="ws-muted ws-empty">Message the leader to assemble your team.</p>
      ) : (
        <ul className="ws-agent-list">
          {agents.map((agent) => (
            <li key={agent.id} className="ws-agent-row">
              <Bot size={13} aria-hidden="true" />
              <span className="ws-agent-name">{agentName(agent)}</span>
              <span className="ws-muted">{agent.provider}</span>
              <AgentStatus text={agentStatus(agent)} live={isLiveAgent(agent)} />
              <span className="ws-agent-actions">
                <AgentButtons projectId={project.id} agent={agent} locked={locked} />
              </span>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
