/*
 * Gives the endpoint tests their application, their data and an HTTP client. GoogleTest runs
 * AppEnvironment::SetUp before the first test; the seeding helpers and endpoint_port rely on the
 * store it prepares. A test then seeds a project, seeds an agent in it, builds a request from the
 * agent's id and token with post_request, and sends it through RawConnection. That class keeps
 * received bytes in one buffer shared by its reading methods, so pipelined replies come out in
 * order and waiting for a close loses no data.
 */
#pragma once
// One application per test process: setup_app with private folders, the real endpoint on a
// loopback port, and agents registered straight in TeamRegistry as a prepared launch leaves them.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "app/app.h"
#include "platform/process.h"
#include "platform/random.h"
#include "store/store.h"
#include "support/temp_dir.h"
#include "team/registry.h"

namespace movane::testing {

class AppEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    home_ = std::make_unique<TempDir>();
    // The variables must be set before setup_app, so that the application finds its folders under
    // the temporary home and not under the developer's own.
    setenv("HOME", home_->path().c_str(), 1);
    setenv("XDG_DATA_HOME", (home_->path() / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home_->path() / "config").c_str(), 1);
    setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    app::set_host({});
    auto s = app::setup_app();
    // A fatal failure in a global SetUp makes GoogleTest skip the tests, so none runs against a
    // half-started application.
    ASSERT_TRUE(s.ok()) << s.error();
  }
  // Valid only after SetUp, which creates home_; before that the pointer is null.
  static const std::filesystem::path& home() { return instance()->home_->path(); }
  static AppEnvironment* instance();

 private:
  std::unique_ptr<TempDir> home_;
};

// Dereferences without a check, so the endpoint must already have stored its port.
inline std::uint16_t endpoint_port() { return *store::team_endpoint_port(); }

// A sidebar project for `folder`; its id.
inline std::string seed_project(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  std::string id = platform::new_uuid_v4();
  auto s = store::update_store([&](store::Database& db) -> Status {
    db.projects.push_back({id, folder.filename().string(), folder.string()});
    return {};
  });
  // Thrown because ASSERT macros work only in functions that return void, and this one returns the
  // id.
  if (!s) throw std::runtime_error(s.error());
  return id;
}

struct SeededAgent {
  std::string id;
  std::string token;
};

// A live session and its board agent, as launch preparation records them.
inline SeededAgent seed_agent(const std::string& project_id, const std::string& role, const std::string& cwd,
                              std::optional<std::string> task_id = std::nullopt) {
  // The same id, role and task go into the stored board and the live session, so both describe one
  // agent. The token goes only into the session and to the caller.
  SeededAgent a{platform::new_uuid_v4(), team::new_agent_token()};
  store::Agent agent{a.id,         "Codex",      "",  role,         "running",   task_id,
                     std::nullopt, std::nullopt, cwd, std::nullopt, std::nullopt};
  auto s = store::update_store([&](store::Database& db) -> Status {
    store::board_entry_or_default(db.boards, project_id).agents.push_back(agent);
    return {};
  });
  if (!s) throw std::runtime_error(s.error());
  auto session = std::make_unique<team::AgentSession>();
  session->project_id = project_id;
  session->agent = agent;
  session->token = a.token;
  // Taken after the store update has finished, so the store is not updated while the registry is
  // locked.
  auto reg = team::lock_team_registry();
  team::insert_agent_session(reg.map, a.id, std::move(session));
  return a;
}

// Removes the live session only; the agent's record on the stored board stays. An unknown id
// changes nothing.
inline void drop_agent(const std::string& agent_id) {
  // Declared before reg and so destroyed after it: the session's destructor runs once the registry
  // has been let go.
  std::unique_ptr<team::AgentSession> gone;
  auto reg = team::lock_team_registry();
  auto it = reg.map.find(agent_id);
  if (it != reg.map.end()) {
    gone = std::move(it->second);
    reg.map.erase(it);
  }
}

// Returns a copy. A project without a board reads as a default Board, so callers need no separate
// check for absence.
inline store::Board stored_board(const std::string& project_id) {
  return store::read_store([&](const store::Database& db) {
    auto it = db.boards.find(project_id);
    return it == db.boards.end() ? store::Board{} : it->second;
  });
}

// Runs a program to its end; its standard output and whether it exited 0.
struct Run {
  bool ok = false;
  std::string out;
  std::string err;
};
inline Run run_program(const std::string& program, std::vector<std::string> args,
                       std::optional<std::string> cwd = std::nullopt) {
  platform::SpawnOptions o;
  o.program = program;
  o.args = std::move(args);
  o.cwd = cwd;
  o.out = platform::Stdio::Pipe;
  o.err = platform::Stdio::Pipe;
  auto child = platform::spawn_process(o);
  // When the program can't be started, ok is false and err holds the reason in place of the
  // program's own output.
  if (!child) return {false, "", child.error()};
  auto out = child->take_stdout();
  auto err = child->take_stderr();
  Run r;
  // Both pipes are read in one loop. Reading one to its end first could hang: the child would
  // block on the other once that pipe was full, and never finish.
  pollfd fds[2] = {{out.get(), POLLIN, 0}, {err.get(), POLLIN, 0}};
  std::string* into[2] = {&r.out, &r.err};
  int open_count = 2;
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      // A hang-up is handled by reading too, since bytes may still be waiting in the pipe.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[65536];
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        // poll ignores negative descriptors, so a finished pipe drops out while the other is still
        // read.
        fds[i].fd = -1;
        --open_count;
      } else {
        into[i]->append(buf, static_cast<std::size_t>(n));
      }
    }
  }
  // Waiting comes after both pipes have ended, when no output can hold the child up.
  auto status = child->wait();
  r.ok = status && status->success();
  return r;
}

// A raw HTTP/1.x connection to the endpoint.
class RawConnection {
 public:
  // `receive_buffer` (bytes, when not 0) is set before connecting, as a client that reads
  // slowly would.
  explicit RawConnection(std::uint16_t port = endpoint_port(), int receive_buffer = 0) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receive_buffer) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("connect");
  }
  ~RawConnection() { close(fd_); }
  // A copy would close the same descriptor a second time. Declaring this also suppresses the
  // implicit move.
  RawConnection(const RawConnection&) = delete;

  void send(const std::string& bytes) {
    std::size_t off = 0;
    while (off < bytes.size()) {
      // send may take only part of the bytes, hence the offset. MSG_NOSIGNAL turns a write to a
      // closed peer into an error; otherwise SIGPIPE would end the test process.
      ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return;  // the server may close early (413); the reply is still readable
      off += static_cast<std::size_t>(n);
    }
  }

  struct Response {
    int status = 0;
    std::map<std::string, std::string> headers;  // lower-case names
    std::string body;
  };

  // The next response, or nothing when the server closed the connection first.
  std::optional<Response> read_response(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    // Looks in the buffer before receiving, since an earlier read may have brought this response
    // along. The timeout applies to each wait for bytes, not to the whole call.
    auto head_end = std::string::npos;
    while ((head_end = buffer_.find("\r\n\r\n")) == std::string::npos)
      if (!fill(timeout)) return std::nullopt;
    Response r;
    std::string head = buffer_.substr(0, head_end);
    buffer_.erase(0, head_end + 4);
    auto line_end = head.find("\r\n");
    std::string status_line = head.substr(0, line_end);
    // An interim 100 is dropped and the final response read in its place, so callers never see it.
    if (status_line.rfind("HTTP/1.1 100", 0) == 0 || status_line.rfind("HTTP/1.0 100", 0) == 0)
      return read_response(timeout);
    // The status follows the nine characters of "HTTP/1.1 ", so "HTTP/1.1 404 Not Found" gives
    // 404.
    r.status = std::stoi(status_line.substr(9, 3));
    std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
      auto e = head.find("\r\n", pos);
      if (e == std::string::npos) e = head.size();
      std::string line = head.substr(pos, e - pos);
      auto colon = line.find(':');
      std::string name = line.substr(0, colon);
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      // A repeated header keeps its last value.
      r.headers[name] = value;
      pos = e + 2;
    }
    // Without Content-Length the body counts as empty. If the stream ends or goes quiet too early,
    // the part that came is returned, so a short body is not reported as a missing response.
    std::size_t length = r.headers.count("content-length") ? std::stoul(r.headers["content-length"]) : 0;
    while (buffer_.size() < length)
      if (!fill(timeout)) break;
    r.body = buffer_.substr(0, length);
    buffer_.erase(0, std::min(length, buffer_.size()));
    return r;
  }

  // Whether the server closed the connection (end of stream) within the timeout.
  bool closed_by_server(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    // Bytes that arrive meanwhile go to the buffer for read_response or unread, and each arrival
    // restarts the timeout. A receive error counts as closed, like a normal end of stream.
    while (true) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
      char buf[4096];
      ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return true;
      buffer_.append(buf, static_cast<std::size_t>(n));
    }
  }

  const std::string& unread() const { return buffer_; }

  // For reading many connections at once: one receive of what has arrived (false at the end of
  // the stream), and whether a whole response is buffered, which read_response then returns.
  int fd() const { return fd_; }
  // Doesn't wait, so false can also mean that nothing has arrived yet; poll fd() for readability
  // first.
  bool read_available() { return fill(std::chrono::milliseconds(0)); }
  bool response_buffered() const {
    auto head_end = buffer_.find("\r\n\r\n");
    if (head_end == std::string::npos) return false;
    auto cl = buffer_.find("Content-Length: ");
    // A missing header gives npos, which is above head_end, so the length is 0; a match inside the
    // body is ignored the same way. The search is case-sensitive, unlike read_response, and 16 is
    // the length of "Content-Length: ".
    std::size_t length = cl < head_end ? std::stoul(buffer_.substr(cl + 16)) : 0;
    return buffer_.size() >= head_end + 4 + length;
  }

 private:
  // Makes one receive at most and returns false alike for a timeout, an end of stream and an
  // error.
  bool fill(std::chrono::milliseconds timeout) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
    char buf[65536];
    ssize_t n = recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return false;
    buffer_.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  int fd_ = -1;
  std::string buffer_;
};

inline std::string host_header(std::uint16_t port) { return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"; }

// A complete POST request to the agent's path; the Host names the endpoint of this process
// unless `port` says otherwise.
inline std::string post_request(const std::string& path, const std::string& body, const std::string& extra_headers = "",
                                const std::string& version = "HTTP/1.1",
                                std::optional<std::uint16_t> port = std::nullopt) {
  // extra_headers is inserted as it stands, so each header in it must end with CRLF.
  // Content-Length counts the bytes of the body, so a test that wants a wrong length must build
  // its request by hand.
  return "POST " + path + " " + version + "\r\n" + host_header(port ? *port : endpoint_port()) +
         "Content-Type: application/json\r\n" + extra_headers + "Content-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

}  // namespace movane::testing
