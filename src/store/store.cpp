#include "store/store.h"
#include "platform/leaked.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/os_error.h"
#include "platform/read_fd.h"

namespace movane::store {
namespace {

std::optional<std::filesystem::path>& data_dir_cell() {
  static auto& cell = platform::leaked<std::optional<std::filesystem::path>>();
  return cell;
}

bool& store_published() {
  static bool published = false;
  return published;
}

constexpr const char* kWorkspace = "workspace.json";
constexpr const char* kPending = "workspace.pending.json";

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(platform::os_error_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// The image goes into a file made here: whatever held the name (a leftover, or a link or hard
// link someone put there) is removed first, so nothing outside the folder is ever written.
Status write_pending(const std::filesystem::path& path, std::string_view bytes) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(platform::os_error_text(errno));
  platform::OwnedFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return fail(platform::os_error_text(errno));
  TRY(write_all(fd.get(), bytes));
  // The rename below must never expose an image that is not on disk yet.
  if (::fsync(fd.get()) != 0) return fail(platform::os_error_text(errno));
  if (::close(fd.release()) != 0) return fail(platform::os_error_text(errno));
  return {};
}

std::string mib(std::size_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

// Only a regular file, opened without blocking (a FIFO would hold start-up and the instance
// lock for ever) and read no further than the bound: a link to /dev/zero or a runaway file is
// refused, not read.
Result<std::string> read_workspace_file(const std::filesystem::path& path, std::size_t max_bytes) {
  platform::OwnedFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return fail(platform::os_error_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(platform::os_error_text(errno));
  if (S_ISDIR(st.st_mode)) return fail(platform::os_error_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return fail("Cannot read saved projects: " + path.string() + " is not a regular file");
  const std::string too_large = "Cannot read saved projects: " + path.string() + " is larger than " + mib(max_bytes);
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return fail(too_large);
  auto bytes = TRY(platform::read_fd_up_to(fd.get(), max_bytes));
  if (!bytes) return fail(too_large);  // it grew while being read
  return std::move(*bytes);
}

}  // namespace

namespace detail {
std::mutex& store_mutex() {
  static std::mutex& mu = platform::leaked<std::mutex>();
  return mu;
}

namespace {
// Guards only the pointer and count of what readers see; nothing else is done while it is held.
std::mutex& state_mutex() {
  static std::mutex& mu = platform::leaked<std::mutex>();
  return mu;
}
StoredState& state_cell() {
  static StoredState& state = platform::leaked<StoredState>();
  return state;
}
}  // namespace

StoredState stored_state() {
  std::lock_guard lock(state_mutex());
  StoredState state = state_cell();
  if (!state.db) std::abort();  // used before start-up published it
  return state;
}

void put_in_place(Database db) {
  auto next = std::make_shared<const Database>(std::move(db));
  std::lock_guard lock(state_mutex());
  // The old Database is freed by its last holder (the change, or a reader still using it), after
  // this lock is released.
  next.swap(state_cell().db);
  ++state_cell().generation;
}

std::optional<std::uint64_t>& generation_seen_here() {
  thread_local std::optional<std::uint64_t> generation;
  return generation;
}
}  // namespace detail

std::uint64_t store_generation() {
  if (auto seen = detail::generation_seen_here()) return *seen;
  return detail::stored_state().generation;
}

const std::filesystem::path& data_dir() {
  auto& cell = data_dir_cell();
  if (!cell) std::abort();
  return *cell;
}

bool data_dir_published() { return data_dir_cell().has_value(); }

Status publish_data_dir(std::filesystem::path dir) {
  auto& cell = data_dir_cell();
  if (cell) return fail("Project store already initialized");
  cell = std::move(dir);
  return {};
}

Status publish_project_store(Database db) {
  std::lock_guard lock(detail::store_mutex());
  if (store_published()) return fail("Project store already initialized");
  store_published() = true;
  detail::put_in_place(std::move(db));
  return {};
}

namespace {
std::optional<std::uint16_t>& port_cell() {
  static auto& port = platform::leaked<std::optional<std::uint16_t>>();
  return port;
}
std::mutex& port_mutex() {
  static std::mutex& mu = platform::leaked<std::mutex>();
  return mu;
}
}  // namespace

Status publish_team_endpoint_port(std::uint16_t port) {
  std::lock_guard lock(port_mutex());
  if (port_cell()) return fail("Team endpoint already started");
  port_cell() = port;
  return {};
}

std::optional<std::uint16_t> team_endpoint_port() {
  std::lock_guard lock(port_mutex());
  return port_cell();
}

bool has_project(const Database& db, const std::string& project_id) {
  for (const auto& p : db.projects)
    if (p.id == project_id) return true;
  return false;
}

Status save_database(const std::filesystem::path& dir, const Database& db, std::size_t max_bytes) {
  std::string bytes = serialize_database(db);
  if (bytes.size() > max_bytes)
    return fail("Cannot save workspace: it would be larger than " + mib(max_bytes) +
                ", which the next start could not read. Nothing was changed.");
  auto pending = dir / kPending;
  auto target = dir / kWorkspace;
  if (auto s = write_pending(pending, bytes); !s) {
    ::unlink(pending.c_str());  // a partial image must not stay behind
    return fail("Cannot save workspace: " + s.error());
  }
  if (::rename(pending.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(pending.c_str());
    return fail("Cannot save workspace: " + platform::os_error_text(err));
  }
  // Make the rename itself durable.
  platform::OwnedFd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder) ::fsync(folder.get());
  return {};
}

Result<Database> load_database(const std::filesystem::path& dir, std::size_t max_bytes) {
  auto path = dir / kWorkspace;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    const int err = errno;
    // A link whose target is gone is not a missing file: the first save would replace the link.
    if (err == ENOENT && ::lstat(path.c_str(), &st) == 0)
      return fail("Cannot read saved projects: " + path.string() + " is a link to a missing file");
    if (err == ENOENT) return Database{};
    return fail(platform::os_error_text(err));
  }
  auto bytes = read_workspace_file(path, max_bytes);
  if (!bytes) return std::move(bytes).take_error();
  auto db = deserialize_database(*bytes);
  if (!db) return fail("Cannot read saved projects: " + db.error());
  return db;
}

Board& board_entry_or_default(std::map<std::string, Board>& boards, const std::string& project_id) {
  return boards.try_emplace(project_id).first->second;
}

void push_board_event(Board& board, std::string line) {
  board.revision += 1;
  if (board.events.size() >= 200) board.events.erase(board.events.begin());
  board.events.push_back(std::move(line));
  keep_newest_within(board.events, kActivityBudgetBytes);
}

bool is_live_agent_status(const std::string& status) { return status == "starting" || status == "running"; }

}  // namespace movane::store
