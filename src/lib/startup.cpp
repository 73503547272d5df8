/*
 * Resolves the per-user data folder from the environment and turns live agent statuses in the
 * store into interrupted.
 */
#include "lib/startup.h"

#include <cstdlib>

namespace movane::lib {

constexpr const char* kIdentifier = "com.halvernik.tarvix-agentic";

Result<std::filesystem::path> resolve_data_dir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // A relative value is passed over in favour of HOME; HOME=/home/a gives /home/a/.local/share
  // plus the identifier.
  if (xdg && xdg[0] == '/') return std::filesystem::path(xdg) / kIdentifier;
  const char* home = std::getenv("HOME");
  if (!home || home[0] != '/') return fail("Cannot find the data folder: neither XDG_DATA_HOME nor HOME is set");
  return std::filesystem::path(home) / ".local" / "share" / kIdentifier;
}

void interrupt_live_agents(store::Database& db) {
  for (auto& [id, board] : db.boards)
    for (auto& agent : board.agents)
      if (agent.status == "starting" || agent.status == "running") agent.status = "interrupted";
}

void run_exit_steps() {}

}  // namespace movane::lib
