// Talks to the tool endpoint with the official MCP client, as the agent programs do.
// Usage: node endpoint_client.mjs '{"port":N,"agents":[{"id":..,"token":..,"role":..,"auth":"query"|"bearer"}]}'
// Prints one JSON object with what each agent saw.
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { EmptyResultSchema } from '@modelcontextprotocol/sdk/types.js';

const config = JSON.parse(process.argv[2]);

async function visit(agent) {
  const base = `http://127.0.0.1:${config.port}/mcp/${agent.id}`;
  const url = new URL(agent.auth === 'query' ? `${base}?t=${agent.token}` : base);
  const requestInit = agent.auth === 'bearer' ? { headers: { Authorization: `Bearer ${agent.token}` } } : undefined;
  const client = new Client({ name: 'endpoint-test', version: '1.0.0' });
  await client.connect(new StreamableHTTPClientTransport(url, { requestInit }));
  const seen = {
    server: client.getServerVersion(),
    instructions: client.getInstructions(),
    ping: await client.ping(),
    tools: (await client.listTools()).tools.map((t) => t.name),
  };
  seen.board = await client.callTool({ name: 'get_board', arguments: {} });
  seen.refused = await client.callTool({ name: 'create_task', arguments: { description: 'no title' } });
  if (agent.role === 'leader') {
    seen.created = await client.callTool({ name: 'create_task', arguments: { title: 'From the SDK', description: 'd' } });
  }
  try {
    await client.request({ method: 'resources/list', params: {} }, EmptyResultSchema);
    seen.unknownMethod = 'answered';
  } catch (e) {
    seen.unknownMethod = { code: e.code, message: e.message };
  }
  await client.close();
  return seen;
}

const out = {};
for (const agent of config.agents) {
  try {
    out[agent.role] = await visit(agent);
  } catch (e) {
    out[agent.role] = { failed: String(e && e.stack ? e.stack : e) };
  }
}
process.stdout.write(JSON.stringify(out));
