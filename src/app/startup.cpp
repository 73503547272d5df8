/*
 * Works out the data folder, marks stored agents that were cut off, and runs the shutdown steps.
 */
#include "app/startup.h"

#include <cstdlib>

#include "app_context/app_context.h"
#include "project_index/index_watch.h"
#include "team/agent_exit.h"
#include "terminal/registry.h"

namespace movane::app {

Result<std::filesystem::path> resolve_data_dir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // An empty or relative XDG_DATA_HOME is skipped, as the XDG rules ask, and HOME is tried next
  // under the same absolute-path test.
  if (xdg && xdg[0] == '/') return std::filesystem::path(xdg) / app_context::app_context().identifier;
  const char* home = std::getenv("HOME");
  if (!home || home[0] != '/') return fail("Cannot find the data folder: neither XDG_DATA_HOME nor HOME is set");
  return std::filesystem::path(home) / ".local" / "share" / app_context::app_context().identifier;
}

void interrupt_live_agents(store::Database& db) {
  // Changes the records in memory and writes nothing to disk; agents in other states keep theirs.
  for (auto& [id, board] : db.boards)
    for (auto& agent : board.agents)
      if (agent.status == "starting" || agent.status == "running") agent.status = "interrupted";
}

void close_terminals_and_teams() {
  terminal::close_all_terminals();
  team::clear_all_teams();
}

void run_exit_steps() {
  project_index::index_shutdown = true;
  close_terminals_and_teams();
}

}  // namespace movane::app
