#pragma once
// The sidebar's projects: listing, adding through the folder dialog, checking and removing.
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"
#include "store/records.h"

namespace movane::projects {

// The text stored as a project's path (ill-formed UTF-8 replaced).
std::string project_path_text(const std::string& canonical);

// The folder's own name, or the whole path for the root.
std::string project_name(const std::string& canonical);

std::vector<store::Project> projects_list();
Result<store::Project> project_validate(const std::string& project_id);
// `picked` is the folder the dialog answered, or none when it was cancelled.
Result<std::optional<store::Project>> project_pick(const std::optional<std::string>& picked);
// Answers the project taken out of the sidebar.
Result<store::Project> project_remove(const std::string& project_id);

// Compact answers.
std::string projects_to_compact(const std::vector<store::Project>& projects);

}  // namespace movane::projects
