#pragma once
// What the endpoint benchmarks share: the application started in a private temporary home, a
// project with agents registered as a prepared launch leaves them, and raw loopback requests.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/app.h"
#include "platform/random.h"
#include "store/store.h"
#include "team/registry.h"

namespace movane::bench {

using Clock = std::chrono::steady_clock;

inline double millis_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Starts the application in a new temporary home (its path); exits when start-up fails.
inline std::filesystem::path start_app(host::Host host = {}) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "movane-bench-XXXXXX").string();
  std::filesystem::path home = mkdtemp(tmpl.data());
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  app::set_host(std::move(host));
  if (auto s = app::setup_app(); !s) {
    std::fprintf(stderr, "%s\n", s.error().c_str());
    std::exit(1);
  }
  return home;
}

// A sidebar project for `folder`; its id.
inline std::string add_project(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  std::string id = platform::new_uuid_v4();
  (void)store::update_store([&](store::Database& db) -> Status {
    db.projects.push_back({id, folder.filename().string(), folder.string()});
    return {};
  });
  return id;
}

// Appends `count` "todo" tasks with descriptions of `description_bytes` to the project's board.
inline void add_tasks(const std::string& project_id, int count, std::size_t description_bytes) {
  (void)store::update_store([&](store::Database& db) -> Status {
    auto& board = store::board_entry_or_default(db.boards, project_id);
    for (int i = 0; i < count; ++i) {
      store::Task task;
      task.id = "T-" + std::to_string(board.tasks.size() + 1);
      task.title = "task " + task.id;
      task.description = std::string(description_bytes, 'd');
      task.status = "todo";
      board.tasks.push_back(task);
    }
    return {};
  });
}

inline double resident_mb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// The process's resident memory at the start and its peak, sampled every 20 ms until stop.
class ResidentPeak {
 public:
  ResidentPeak()
      : start_(resident_mb()), peak_(start_), sampler_([this] {
          while (!stopped_) {
            double now = resident_mb();
            if (now > peak_) peak_ = now;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
        }) {}
  ~ResidentPeak() { stop(); }
  void stop() {
    stopped_ = true;
    if (sampler_.joinable()) sampler_.join();
  }
  double start() const { return start_; }
  double peak() const { return peak_; }

 private:
  const double start_;
  std::atomic<double> peak_;
  std::atomic<bool> stopped_{false};
  std::thread sampler_;
};

struct BenchAgent {
  std::string id;
  std::string token;
};

// A live session (with its board agent when the project is given).
inline BenchAgent add_agent(const std::string& project_id = "", const std::string& role = "leader",
                            const std::string& cwd = "") {
  BenchAgent a{platform::new_uuid_v4(), team::new_agent_token()};
  auto session = std::make_unique<team::AgentSession>();
  session->agent.id = a.id;
  session->agent.role = role;
  session->agent.status = "running";
  session->agent.cwd = cwd;
  session->project_id = project_id;
  session->token = a.token;
  if (!project_id.empty())
    (void)store::update_store([&](store::Database& db) -> Status {
      store::board_entry_or_default(db.boards, project_id).agents.push_back(session->agent);
      return {};
    });
  auto reg = team::lock_team_registry();
  team::insert_agent_session(reg.map, a.id, std::move(session));
  return a;
}

inline int open_connection(std::uint16_t port, bool blocking) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (blocking ? 0 : SOCK_NONBLOCK), 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  return fd;
}

// A POST of `body` to the agent's path with its token.
inline std::string agent_post(const BenchAgent& agent, std::uint16_t port, const std::string& body) {
  return "POST /mcp/" + agent.id + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nAuthorization: Bearer " + agent.token +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

inline std::string tool_call_body(const std::string& tool, const std::string& arguments = "{}") {
  return R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":")" + tool + R"(","arguments":)" +
         arguments + "}}";
}

struct Answer {
  int status = 0;  // 0: none came within the time limit
  std::string body;
};

// Reads one answer (its headers and Content-Length body) from a blocking socket.
inline Answer read_answer(int fd, std::chrono::seconds limit) {
  timeval tv{static_cast<time_t>(limit.count()), 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string reply;
  char chunk[4096];
  ssize_t n;
  while (reply.find("\r\n\r\n") == std::string::npos && (n = recv(fd, chunk, sizeof chunk, 0)) > 0)
    reply.append(chunk, static_cast<std::size_t>(n));
  auto head = reply.find("\r\n\r\n");
  if (head == std::string::npos || reply.size() < 12) return {};
  Answer a;
  a.status = std::atoi(reply.c_str() + 9);
  auto cl = reply.find("Content-Length: ");
  std::size_t length = cl < head ? std::stoul(reply.substr(cl + 16)) : 0;
  while (reply.size() < head + 4 + length && (n = recv(fd, chunk, sizeof chunk, 0)) > 0)
    reply.append(chunk, static_cast<std::size_t>(n));
  a.body = reply.substr(head + 4);
  return a;
}

// Sends the whole request on a blocking socket and reads its answer.
inline Answer exchange(int fd, const std::string& request, std::chrono::seconds limit = std::chrono::seconds(30)) {
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return {};
  return read_answer(fd, limit);
}

// Whether every request of a run succeeded: `fail(what)` says what did not, on stderr.
struct RunCheck {
  bool valid = true;
  void operator()(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    valid = false;
  }
};

// One figure line for the report; "invalid" when the run had a failed request.
inline void print_figure(bool valid, const std::string& name, double value, const char* unit, double goal,
                         const std::string& goal_text) {
  if (!valid)
    std::printf("figure|%s|invalid|%s|missed\n", name.c_str(), goal_text.c_str());
  else
    std::printf("figure|%s|%.1f %s|%s|%s\n", name.c_str(), value, unit, goal_text.c_str(),
                value <= goal ? "met" : "missed");
  std::fflush(stdout);
}

}  // namespace movane::bench
