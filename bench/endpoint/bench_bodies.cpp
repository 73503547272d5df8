// What request bodies make the application hold: `connections` connections carrying one agent's
// valid token each send a 1 MiB tool call but its last byte. The figure is the growth of the
// process's resident memory at its peak over the start; meanwhile a second agent pings on its
// kept-alive connection, and every ping must be answered. A flood connection must either have
// sent all it meant to or have been answered (refused).
#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "bench_support.h"

namespace {

using namespace movane;
using namespace movane::bench;

struct FloodConnection {
  int fd = -1;
  std::size_t sent = 0;
  std::string answer;  // what the endpoint sent back (a refusal)
  bool closed = false;
};

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 1500;
  const auto home = start_app();
  const std::string project = add_project(home / "project");
  const BenchAgent flooder = add_agent(project, "leader", (home / "project").string());
  const BenchAgent other = add_agent(project, "leader", (home / "project").string());
  const std::uint16_t port = *store::team_endpoint_port();
  RunCheck fail;

  const std::string ping = agent_post(other, port, R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
  int other_fd = open_connection(port, true);
  if (exchange(other_fd, ping).status != 200) fail("the first ping was not answered");

  // A get_board call padded to exactly 1 MiB; the last byte is never sent.
  constexpr std::size_t kBody = 1024 * 1024;
  std::string body = tool_call_body("get_board", R"({"pad":"")" + std::string("}"));
  body.insert(body.find(R"("")") + 1, std::string(kBody - body.size(), 'x'));
  const std::string request = agent_post(flooder, port, body);
  const std::size_t to_send = request.size() - 1;
  const std::size_t head_size = request.find("\r\n\r\n") + 4;

  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ResidentPeak resident;
  const double start_mb = resident.start();

  std::vector<FloodConnection> flood(count);
  for (auto& c : flood) {
    c.fd = open_connection(port, false);
    int room = 2 * 1024 * 1024;  // a body in one send, so that the flood is not paced by the client
    setsockopt(c.fd, SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
  }
  const auto flood_start = Clock::now();
  std::vector<pollfd> fds(count);
  char scratch[4096];
  // Every connection sends its headers first, so that none waits for them past the endpoint's
  // header time while the others send their bodies.
  while (Clock::now() - flood_start < std::chrono::seconds(60)) {
    int pending = 0;
    bool heads_sent = true;
    for (auto& c : flood) heads_sent = heads_sent && (c.closed || c.sent >= head_size);
    const std::size_t limit = heads_sent ? to_send : head_size;
    for (int i = 0; i < count; ++i) {
      auto& c = flood[i];
      bool done = c.closed || c.sent == to_send;
      fds[i] = {done ? -1 : c.fd, static_cast<short>(POLLIN | (c.sent < limit ? POLLOUT : 0)), 0};
      if (!done) ++pending;
    }
    if (pending == 0) break;
    if (poll(fds.data(), fds.size(), 100) <= 0) continue;
    for (int i = 0; i < count; ++i) {
      auto& c = flood[i];
      if (fds[i].fd < 0 || !fds[i].revents) continue;
      if (fds[i].revents & POLLIN) {
        ssize_t n = recv(c.fd, scratch, sizeof scratch, 0);
        if (n > 0) c.answer.append(scratch, static_cast<std::size_t>(n));
        if (n == 0 || (n < 0 && errno != EAGAIN)) c.closed = true;
      }
      if (!c.closed && c.sent < limit && (fds[i].revents & POLLOUT)) {
        ssize_t n = send(c.fd, request.data() + c.sent, limit - c.sent, MSG_NOSIGNAL);
        if (n > 0) c.sent += static_cast<std::size_t>(n);
        if (n < 0 && errno != EAGAIN) c.closed = true;
      }
      if (fds[i].revents & (POLLERR | POLLHUP)) c.closed = true;
    }
  }
  const double flood_seconds = millis_since(flood_start) / 1000;

  // The endpoint goes on reading what the kernel holds for a while: the other agent pings
  // meanwhile, for 10 s or so.
  std::vector<double> pings;
  for (int i = 0; i < 50; ++i) {
    auto start = Clock::now();
    if (exchange(other_fd, ping).status != 200) fail("a ping of the other agent was not answered");
    pings.push_back(millis_since(start));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  resident.stop();

  for (auto& c : flood) {  // answers that came after a connection had sent all it meant to
    ssize_t n;
    while (!c.closed && (n = recv(c.fd, scratch, sizeof scratch, MSG_DONTWAIT)) > 0)
      c.answer.append(scratch, static_cast<std::size_t>(n));
  }
  int held = 0, refused = 0, lost = 0;
  std::string refusal;
  for (auto& c : flood) {
    if (c.answer.starts_with("HTTP/1.1 ")) {
      ++refused;
      if (refusal.empty()) refusal = c.answer.substr(0, c.answer.find("\r\n"));
    } else if (c.sent == to_send && !c.closed) {
      ++held;
    } else {
      ++lost;
    }
    close(c.fd);
  }
  if (lost) fail(std::to_string(lost) + " flood connections ended without sending their body or an answer");
  close(other_fd);
  std::error_code ec;
  std::filesystem::remove_all(home, ec);

  const double peak_mb = resident.peak();
  const double growth = peak_mb - start_mb;
  std::printf("%d connections of one agent, 1 MiB bodies but the last byte, sent in %.1f s: %d held, %d refused (%s)\n",
              count, flood_seconds, held, refused, refusal.empty() ? "-" : refusal.c_str());
  std::printf("resident: %.0f MB at the start, %.0f MB at the peak; other agent's pings: max %.1f ms\n", start_mb,
              peak_mb, *std::max_element(pings.begin(), pings.end()));
  print_figure(fail.valid, "endpoint: growth under " + std::to_string(count) + " unfinished 1 MiB bodies of one agent",
               growth, "MB", 256, "at most 256 MB");
  if (!fail.valid) std::printf("invalid\n");
  std::fflush(stdout);
  std::_Exit(fail.valid ? 0 : 1);
}
