#pragma once
// The sidebar's projects: listing, adding through the folder dialog, checking and removing.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"
#include "store/records.h"

namespace movane::projects {

// The text stored as a project's path (ill-formed UTF-8 replaced).
std::string project_path_text(const std::string& canonical);

// Paths are identities byte for byte on Linux, so the key is the stored text itself.
std::string path_key(const std::string& path);

// The folder's own name, or the whole path for the root.
std::string project_name(const std::string& canonical);

// What the index offers the project commands; unset until an index exists.
struct IndexHooks {
  std::function<void(const std::string& folder)> open_project_index;
  // Drops registry entries for a removed project's folder; `canonical` may be empty.
  std::function<void(const std::string& canonical, const std::string& key)> drop_index_entries;
};
void set_index_hooks(IndexHooks hooks);

std::vector<store::Project> projects_list();
Result<store::Project> project_validate(const std::string& project_id);
// `picked` is the folder the dialog answered, or none when it was cancelled.
Result<std::optional<store::Project>> project_pick(const std::optional<std::string>& picked);
Status project_remove(const std::string& project_id);

// Compact answers.
std::string projects_to_compact(const std::vector<store::Project>& projects);

}  // namespace movane::projects
