/*
 * Starts the backend, routes page calls to their commands and stops the work at exit. setup_app
 * returns at the first error and goes in a fixed order: data folder, instance lock, database,
 * recovery, published stores, then the team endpoint. dispatch_command finds the name in
 * command_table, reads the arguments and runs the body, either on the calling thread or through
 * the runtime. Both paths use the one host that set_host stores, so it must be set before the
 * first command.
 */
#include "app/app.h"
#include "platform/leaked.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>

#include "json/bounded.h"
#include "leader_chat/registry.h"
#include "app/commands.h"
#include "app/crash_sweep.h"
#include "runtime/runtime.h"
#include "app/startup.h"
#include "app/wiring.h"
#include "platform/file_limit.h"
#include "platform/os_error.h"
#include "store/store.h"
#include "team/agent_exit.h"
#include "team_server/endpoint.h"
#include "updates/update_state.h"

namespace movane::app {
namespace {

host::Host& host_cell() {
  static host::Host& host = platform::leaked<host::Host>();
  return host;
}

// Held for the life of the process: a second instance must not overwrite our store.
platform::OwnedFd& instance_lock() {
  static platform::OwnedFd fd;
  return fd;
}

Status create_private_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail(platform::os_error_text(ec.value()));
  // Runs for a folder that already existed too, so looser permissions are tightened at each start.
  // Parent folders created above keep their default mode.
  if (::chmod(dir.c_str(), 0700) != 0) return fail(platform::os_error_text(errno));
  return {};
}

Status lock_instance(const std::filesystem::path& dir) {
  auto path = dir / "movane.lock";
  // Close-on-exec keeps child programs from holding the lock after this process ends. The kernel
  // drops the lock with its descriptor, so a leftover file does not block the next start.
  platform::OwnedFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!fd) return fail(platform::os_error_text(errno));
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return fail("Movane is already running with the data folder " + dir.string() + ".");
    return fail(platform::os_error_text(errno));
  }
  // Without this move the descriptor would close on return and release the lock.
  instance_lock() = std::move(fd);
  return {};
}

Result<platform::OwnedFd> bind_loopback_listener() {
  platform::OwnedFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return fail(platform::os_error_text(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port, which local_port reads back afterwards.
  addr.sin_port = 0;
  // A deep backlog costs no descriptors; a short one hands a burst of connections to SYN cookies.
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd.get(), SOMAXCONN) != 0)
    return fail(platform::os_error_text(errno));
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) != 0) return fail(platform::os_error_text(errno));
  return fd;
}

Result<std::uint16_t> local_port(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return fail(platform::os_error_text(errno));
  return ntohs(addr.sin_port);
}

void answer(const Command& cmd, const nlohmann::ordered_json& object, const host::Responder& respond) {
  auto args = read_args(cmd.name, cmd.args, object, host_cell());
  if (!args) {
    respond(std::move(args).take_error());
    return;
  }
  respond(cmd.body(*args, host_cell()));
}

}  // namespace

void set_host(host::Host host) { host_cell() = std::move(host); }

Status setup_app() {
  platform::raise_open_file_limit();
  wire_subsystems();
  auto dir = TRY(resolve_data_dir());
  TRY(create_private_dir(dir));
  // The lock comes before the database is loaded and the sweep runs, so neither touches a folder
  // that another instance is using.
  TRY(lock_instance(dir));
  auto db = TRY(store::load_database(dir));
  // Both recovery steps work on the local database, so they must run before it is moved into the
  // published store.
  sweep_after_crash(dir, db);
  interrupt_live_agents(db);
  TRY(store::publish_data_dir(dir));
  wire_index(dir);
  TRY(store::publish_project_store(std::move(db)));
  auto listener = TRY(bind_loopback_listener());
  auto port = TRY(local_port(listener.get()));
  // The socket is already listening, so a client that learns the port here waits in the backlog
  // until the endpoint is spawned.
  TRY(store::publish_team_endpoint_port(port));
  team_server::spawn_team_endpoint(std::move(listener));
  return {};
}

bool dispatch_command(const std::string& name, const std::string& args_json, host::Responder respond) {
  const Command* cmd = nullptr;
  for (const auto& c : command_table()) {
    if (name == c.name) {
      cmd = &c;
      break;
    }
  }
  if (!cmd) return false;
  // Unreadable JSON becomes an empty object: a command without arguments still runs, and
  // terminal_close answers that its required key id is missing.
  auto object = movane::json::parse_bounded_ordered(args_json).value_or(nlohmann::ordered_json::object());
  if (cmd->runs == Runs::main_thread) {
    answer(*cmd, object, respond);
    return true;
  }
  // The pointer stays valid after this function returns because the table is static.
  runtime::spawn_async([cmd, object = std::move(object), respond = std::move(respond)]() mutable {
    auto args = read_args(cmd->name, cmd->args, object, host_cell());
    if (!args) {
      respond(std::move(args).take_error());
      return;
    }
    runtime::run_blocking([cmd, args = std::move(*args)] { return cmd->body(args, host_cell()); },
                          [respond = std::move(respond)](Result<std::string> r) { respond(std::move(r)); },
                          cmd->job_failure_text);
  });
  return true;
}

void handle_exit() {
  leader_chat::stop_all_leader_chats();
  run_exit_steps();
}

}  // namespace movane::app
