/*
 * Keeps the sidebar's list of projects in the store, moving entries between an active and a
 * removed list. A picked folder is resolved, turned into its stored text and matched against both
 * lists before a new entry is made. Removing moves the entry and leaves its board in place, so
 * picking the same folder later brings back the same id and with it the board.
 */
#include "projects/projects.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "json/writer.h"
#include "platform/os_error.h"
#include "platform/path_text.h"
#include "platform/random.h"
#include "platform/unicode.h"
#include "projects/find_project.h"
#include "projects/project_folder.h"
#include "store/store.h"

namespace movane::projects {
std::string project_path_text(const std::string& canonical) { return platform::valid_utf8(canonical); }

std::string project_name(const std::string& canonical) {
  auto text = project_path_text(canonical);
  auto slash = text.find_last_of('/');
  // For "/home/me/app" this is "app"; for "/" nothing follows the slash, so the whole text is used
  // instead.
  std::string last = slash == std::string::npos ? text : text.substr(slash + 1);
  return last.empty() ? text : last;
}

std::vector<store::Project> projects_list() {
  return store::read_store([](const store::Database& db) { return db.projects; });
}

Result<store::Project> project_validate(const std::string& project_id) {
  auto project = TRY(find_project(project_id));
  // Only failure matters here: the resolved path is dropped and the project goes back with its
  // path as stored.
  TRY(resolve_project_folder(project.path));
  return project;
}

Result<std::optional<store::Project>> project_pick(const std::optional<std::string>& folder) {
  // A cancelled dialog is a success without a project, not an error.
  if (!folder) return std::optional<store::Project>{};
  auto canonical = TRY(resolve_project_folder(*folder));
  // Stored paths have been through the same conversion, so comparing the raw canonical path could
  // miss a match and add a duplicate.
  std::string picked = project_path_text(canonical);
  auto choose = [&](store::Database& db) -> Result<store::Project> {
    for (const auto& p : db.projects)
      if (p.path == picked) return p;
    for (auto it = db.removed_projects.begin(); it != db.removed_projects.end(); ++it) {
      if (it->path == picked) {
        // Copied before the erase, which invalidates the iterator. The old id is kept because
        // boards are looked up by it.
        store::Project restored = *it;
        db.removed_projects.erase(it);
        db.projects.push_back(restored);
        return restored;
      }
    }
    store::Project fresh{platform::new_uuid_v4(), project_name(canonical), picked};
    db.projects.push_back(fresh);
    return fresh;
  };
  // Bringing a known folder back adds nothing to the file, so it saves even when the workspace
  // is full: that is how the user reaches a removed project's board and chat to make room.
  const bool known = store::read_store([&](const store::Database& db) {
    auto same = [&](const store::Project& p) { return p.path == picked; };
    return std::any_of(db.projects.begin(), db.projects.end(), same) ||
           std::any_of(db.removed_projects.begin(), db.removed_projects.end(), same);
  });
  auto project = TRY(known ? store::record_in_store(choose) : store::update_store(choose));
  return std::optional<store::Project>{project};
}

Result<store::Project> project_remove(const std::string& project_id) {
  return store::record_in_store([&](store::Database& db) -> Result<store::Project> {
    auto it = db.projects.begin();
    while (it != db.projects.end() && it->id != project_id) ++it;
    if (it == db.projects.end()) return fail("Project is no longer in the sidebar");
    if (auto b = db.boards.find(project_id); b != db.boards.end()) {
      // One live agent is enough to refuse, and the refusal comes before either list is changed. A
      // project without a board passes.
      for (const auto& agent : b->second.agents)
        if (store::is_live_agent_status(agent.status))
          return fail("Stop this project's agents before removing it from the sidebar.");
    }
    store::Project project = *it;
    db.projects.erase(it);
    db.removed_projects.push_back(project);
    return project;
  });
}

std::string projects_to_compact(const std::vector<store::Project>& projects) {
  json::Writer w;
  w.begin_array();
  for (const auto& p : projects) store::write_project(w, p);
  w.end_array();
  return w.take();
}

}  // namespace movane::projects
