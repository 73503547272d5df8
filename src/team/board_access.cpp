/*
 * Checks first that the project is listed, then copies its board out of a single store read, so
 * callers never hold a reference into the database.
 */
#include "team/board_access.h"

#include "projects/find_project.h"
#include "store/store.h"

namespace movane::team {

Result<store::Board> project_board(const std::string& project_id) {
  TRY(projects::find_project(project_id));
  return store::read_store([&](const store::Database& db) {
    auto it = db.boards.find(project_id);
    return it == db.boards.end() ? store::Board{} : it->second;
  });
}

}  // namespace movane::team
