#pragma once
// The one in-memory Database behind `project_store`, its file workspace.json in `data_dir`, and
// the only two ways to reach it: read_store (copy out) and update_store (change a copy, save it,
// swap it in).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>

#include "platform/result.h"
#include "store/budget.h"
#include "store/change_notice.h"
#include "store/records.h"

namespace movane::store {

// Write-once values published by start-up. Reading them before is a broken invariant.
const std::filesystem::path& data_dir();
bool data_dir_published();
Status publish_data_dir(std::filesystem::path dir);
Status publish_project_store(Database db);
// The tool endpoint's port on 127.0.0.1; none until start-up bound it.
Status publish_team_endpoint_port(std::uint16_t port);
std::optional<std::uint16_t> team_endpoint_port();

// Writes `db` as the new workspace.json ("Cannot save workspace: {}"). An image larger than
// `max_bytes` (whole MiB), which start-up would refuse to read, is refused and nothing is written.
Status save_database(const std::filesystem::path& dir, const Database& db, std::size_t max_bytes = kMaxWorkspaceBytes);

// Reads workspace.json from `dir`: a missing file is the empty Database; any other failure to
// reach or read it is the system's text; a file over `max_bytes` or a decoding fault is
// "Cannot read saved projects: {}".
Result<Database> load_database(const std::filesystem::path& dir, std::size_t max_bytes = kMaxWorkspaceBytes);

namespace detail {
std::mutex& store_mutex();
Database& stored_database();
std::uint64_t& changes_put_in_place();
}  // namespace detail

// How many changes have been put in place since start-up. Read it inside read_store or
// update_store: two reads that see the same number saw the same Database, so a value built
// from the first is still current.
inline std::uint64_t store_generation() { return detail::changes_put_in_place(); }

// Holds `project_store` while `read` copies out what it needs.
template <class F>
auto read_store(F&& read) -> std::invoke_result_t<F, const Database&> {
  std::lock_guard lock(detail::store_mutex());
  return read(static_cast<const Database&>(detail::stored_database()));
}

// Runs `change` on a copy of the Database; saves the copy and puts it in place only when both
// succeed. `change` returns Result<T> (or Status). The change watcher hears of it afterwards.
template <class F>
auto update_store(F&& change) -> std::invoke_result_t<F, Database&> {
  detail::ChangeNotice notice;
  std::lock_guard lock(detail::store_mutex());
  Database copy = detail::stored_database();
  auto result = change(copy);
  if (!result.ok()) return result;
  TRY(save_database(data_dir(), copy));
  detail::stored_database() = std::move(copy);
  ++detail::changes_put_in_place();
  notice.made = true;
  return result;
}

// The board of a project inside a change, the default board inserted when there is none.
Board& board_entry_or_default(std::map<std::string, Board>& boards, const std::string& project_id);

// Raises the revision, appends the line, keeps at most 200 lines.
void push_board_event(Board& board, std::string line);

// Whether the id is among the sidebar's projects (not the removed ones).
bool has_project(const Database& db, const std::string& project_id);

// Live agents are "starting" or "running".
bool is_live_agent_status(const std::string& status);

}  // namespace movane::store
