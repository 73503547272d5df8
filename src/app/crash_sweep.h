#pragma once
#include <filesystem>

#include "store/records.h"

namespace movane::app {

// What a run that ended without its exit path (a kill, a crash) left behind: the processes
// of its children's groups, the agents' mcp.json files and their Kiro profiles. Called before
// anything of this run starts, so none of it is live.
void sweep_after_crash(const std::filesystem::path& data_dir, const store::Database& db);

}  // namespace movane::app
