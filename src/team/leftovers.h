#pragma once
// What launches of a run that did not end cleanly left in the data folder.
#include <filesystem>
#include <string>
#include <vector>

namespace movane::team {

// Deletes agents/<agent id>/mcp.json (regular files only, the id a UUID text) and the folder
// once empty; answers the ids of the folders found.
std::vector<std::string> remove_leftover_agent_configs(const std::filesystem::path& data_dir);

}  // namespace movane::team
