#pragma once
// The one in-memory Database behind `project_store`, its file workspace.json in `data_dir`, and
// the only two ways to reach it: read_store (copy out) and update_store (change a copy, save it,
// swap it in). Readers see the last Database swapped in and never wait for a save.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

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
// `max_bytes` (whole MiB), which start-up would refuse to read, is refused and nothing is written;
// so is a change that grows the file into the room kept for records (check_workspace_room).
Status save_database(const std::filesystem::path& dir, const Database& db, std::size_t max_bytes = kMaxWorkspaceBytes,
                     SaveKind kind = SaveKind::change);

// Reads workspace.json from `dir`: a missing file is the empty Database; any other failure to
// reach or read it is the system's text; a file over `max_bytes` or a decoding fault is
// "Cannot read saved projects: {}".
Result<Database> load_database(const std::filesystem::path& dir, std::size_t max_bytes = kMaxWorkspaceBytes);

namespace detail {
// `project_store`: held by a change from its copy until its save is durable and in place, so
// changes are made and saved one at a time, in the order they take it. Readers never take it.
std::mutex& store_mutex();

// What readers see: the Database last put in place and how many changes came before it. It is
// never modified once in place, so a reader uses it with no lock held while a save is written.
struct StoredState {
  std::shared_ptr<const Database> db;
  std::uint64_t generation = 0;
};
StoredState stored_state();
// Called with store_mutex held, after the save of `db` is durable.
void put_in_place(Database db);

// The generation store_generation() reports on this thread while a read or change runs.
std::optional<std::uint64_t>& generation_seen_here();
class SeenGeneration {
 public:
  explicit SeenGeneration(std::uint64_t generation) : before_(std::exchange(generation_seen_here(), generation)) {}
  ~SeenGeneration() { generation_seen_here() = before_; }
  SeenGeneration(const SeenGeneration&) = delete;
  SeenGeneration& operator=(const SeenGeneration&) = delete;

 private:
  std::optional<std::uint64_t> before_;
};
}  // namespace detail

// How many changes have been put in place since start-up. Read it inside read_store or
// update_store: two reads that see the same number saw the same Database, so a value built
// from the first is still current.
std::uint64_t store_generation();

// Hands `read` the last Database put in place. A change being made or saved meanwhile does not
// delay it; a change whose update_store has returned is always seen.
template <class F>
auto read_store(F&& read) -> std::invoke_result_t<F, const Database&> {
  const detail::StoredState state = detail::stored_state();
  detail::SeenGeneration seen(state.generation);
  return read(static_cast<const Database&>(*state.db));
}

// Runs `change` on a copy of the Database; saves the copy and puts it in place only when both
// succeed. `change` returns Result<T> (or Status). The change watcher hears of it afterwards.
template <class F>
auto update_store(F&& change, SaveKind kind = SaveKind::change) -> std::invoke_result_t<F, Database&> {
  detail::ChangeNotice notice;
  std::lock_guard lock(detail::store_mutex());
  const detail::StoredState state = detail::stored_state();
  detail::SeenGeneration seen(state.generation);
  Database copy = *state.db;
  auto result = change(copy);
  if (!result.ok()) return result;
  TRY(save_database(data_dir(), copy, kMaxWorkspaceBytes, kind));
  detail::put_in_place(std::move(copy));
  notice.made = true;
  return result;
}

// update_store for a change that only records what happened: an agent's end or status, a
// resolved request, a project's removal. It may use the room kept for records, so it saves
// where a change that adds to the file is refused.
template <class F>
auto record_in_store(F&& change) -> std::invoke_result_t<F, Database&> {
  return update_store(std::forward<F>(change), SaveKind::record);
}

// update_store for what an agent adds through its tools: it stops lower in the file, so the user's
// own changes keep room whatever agents did.
template <class F>
auto update_store_for_agent(F&& change) -> std::invoke_result_t<F, Database&> {
  return update_store(std::forward<F>(change), SaveKind::agent);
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
