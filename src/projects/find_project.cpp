/*
 * Scans the store's project list for an id within one read and answers a copy, so the caller holds
 * no reference into the database.
 */
#include "projects/find_project.h"

#include "store/store.h"

namespace movane::projects {

Result<store::Project> find_project(const std::string& project_id) {
  auto found = store::read_store([&](const store::Database& db) -> std::optional<store::Project> {
    for (const auto& p : db.projects)
      if (p.id == project_id) return p;
    return std::nullopt;
  });
  if (!found) return fail("Project not found. Open its folder again.");
  return *found;
}

}  // namespace movane::projects
