/*
 * Gathers agent ids from two sources, the config sweep's result and the stored boards, so a
 * profile known to just one of them is still passed for removal.
 */
#include "app/crash_sweep.h"

#include "kiro/agent_profile.h"
#include "platform/child_groups.h"
#include "team/leftovers.h"

namespace movane::app {

void sweep_after_crash(const std::filesystem::path& data_dir, const store::Database& db) {
  platform::take_over_child_groups((data_dir / "child-groups").string());
  std::vector<std::string> agent_ids = team::remove_leftover_agent_configs(data_dir);
  for (const auto& [project, board] : db.boards)
    for (const auto& agent : board.agents) agent_ids.push_back(agent.id);
  kiro::remove_leftover_agent_profiles(agent_ids);
}

}  // namespace movane::app
