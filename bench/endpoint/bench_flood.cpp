// An agent's pings while a local process without a token holds the endpoint's connections:
// 4200 connections (more than the endpoint keeps at this descriptor limit), each sending headers
// that announce a 100000-byte body it never sends, reopened as soon as the endpoint closes one.
// The agent pings on its kept-alive connection (the figure), and on a new connection each time
// (detail: those wait in the kernel's accept queue behind the flood's reconnections).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "platform/random.h"
#include "store/store.h"
#include "team/registry.h"

#include "bench_support.h"

namespace {

using namespace movane;
using bench::Clock;
using bench::open_connection;

// Keeps `count` flood connections open until `stop`; each sends its headers once connected.
void flood(std::uint16_t port, int count, const std::string& head, std::atomic<bool>& stop) {
  // The two vectors run in parallel: slot i holds one connection and whether its headers have gone
  // out.
  std::vector<pollfd> fds(count);
  std::vector<bool> sent(count, false);
  // These sockets do not block, so connect returns before the connection stands; POLLOUT reports
  // when it can be written to.
  for (int i = 0; i < count; ++i) fds[i] = {open_connection(port, false), POLLOUT, 0};
  char scratch[4096];
  while (!stop) {
    // The 100 ms limit lets the loop look at stop again even when no connection has news.
    if (poll(fds.data(), fds.size(), 100) <= 0) continue;
    for (int i = 0; i < count; ++i) {
      if (!fds[i].revents) continue;
      bool closed = fds[i].revents & (POLLERR | POLLHUP);
      if (!closed && !sent[i] && (fds[i].revents & POLLOUT)) {
        sent[i] = send(fds[i].fd, head.data(), head.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(head.size());
        // From here on only input matters. A connected socket with room to send is nearly always
        // writable, so keeping POLLOUT would make poll return at once every time and spin the
        // loop.
        fds[i].events = POLLIN;
        closed = !sent[i];
      } else if (!closed && (fds[i].revents & POLLIN)) {
        // Whatever the endpoint answers is thrown away; only the end of the connection or an error
        // counts, and leads to a replacement.
        closed = recv(fds[i].fd, scratch, sizeof scratch, 0) <= 0;
      }
      if (closed) {
        // The old descriptor is closed before its successor is opened, which keeps the flood at
        // its count. The new connection starts over, waiting for POLLOUT with its headers unsent.
        close(fds[i].fd);
        fds[i] = {open_connection(port, false), POLLOUT, 0};
        sent[i] = false;
      }
      fds[i].revents = 0;
    }
  }
  for (auto& p : fds) close(p.fd);
}

// One ping on the connection; its status, or 0 when none came within 30 s.
int ping_on(int fd, const std::string& request) {
  // The limit holds for each recv call by itself. When it passes, recv returns a negative count
  // and the reading loops end.
  timeval limit{30, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  int status = 0;
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    std::string reply;
    char chunk[4096];
    ssize_t n;
    while (reply.find("\r\n\r\n") == std::string::npos && (n = recv(fd, chunk, sizeof chunk, 0)) > 0)
      reply.append(chunk, static_cast<std::size_t>(n));
    // "HTTP/1.1 200" is 12 characters long with the status from offset 9; atoi stops at the space
    // after it.
    if (reply.size() > 12) status = std::atoi(reply.c_str() + 9);
    auto head = reply.find("\r\n\r\n");
    auto cl = reply.find("Content-Length: ");
    std::size_t length = cl < head ? std::stoul(reply.substr(cl + 16)) : 0;
    // The body is read to its end even though only the status is wanted: on the kept-alive
    // connection, leftover bytes would be taken for the start of the next reply.
    while (head != std::string::npos && reply.size() < head + 4 + length && (n = recv(fd, chunk, sizeof chunk, 0)) > 0)
      reply.append(chunk, static_cast<std::size_t>(n));
  }
  return status;
}

// The caller starts its clock before this call, so the time includes connecting and the wait to be
// accepted as well as the ping.
int ping_new(std::uint16_t port, const std::string& request) {
  int fd = open_connection(port, true);
  int status = ping_on(fd, request);
  close(fd);
  return status;
}

struct Timings {
  std::vector<double> millis;
  int answered = 0;
  // A failed ping is timed too but not counted as answered; main compares that count with the
  // number of pings sent.
  void add(int status, Clock::time_point start) {
    if (status == 200) ++answered;
    millis.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  // Sorts the samples in place and takes the upper middle, index 33 of 66. Like max, it needs at
  // least one sample.
  double p50() {
    std::sort(millis.begin(), millis.end());
    return millis[millis.size() / 2];
  }
  double max() { return *std::max_element(millis.begin(), millis.end()); }
};

}  // namespace

int main(int argc, char** argv) {
  const int flood_count = argc > 1 ? std::atoi(argv[1]) : 4200;
  const int pings = argc > 2 ? std::atoi(argv[2]) : 66;
  std::string tmpl = (std::filesystem::temp_directory_path() / "movane-bench-XXXXXX").string();
  std::filesystem::path home = mkdtemp(tmpl.data());
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  app::set_host({});
  if (auto s = app::setup_app(); !s) {
    std::fprintf(stderr, "%s\n", s.error().c_str());
    return 1;
  }
  const std::string agent = platform::new_uuid_v4(), token = team::new_agent_token();
  {
    auto session = std::make_unique<team::AgentSession>();
    // The session gets no project and no board, as the only call made with it is ping.
    session->agent.id = agent;
    session->token = token;
    // The lock is released at the end of this block, before the first request goes out, so it is
    // not held while the endpoint answers.
    auto reg = team::lock_team_registry();
    team::insert_agent_session(reg.map, agent, std::move(session));
  }
  const std::uint16_t port = *store::team_endpoint_port();
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  // The closing blank line completes the headers, so what the endpoint lacks is the announced
  // body. There is no Authorization line, unlike in the agent's request below.
  const std::string head = "POST /mcp/" + agent + " HTTP/1.1\r\n" + host +
                           "Content-Type: application/json\r\nContent-Length: 100000\r\n\r\n";
  const std::string body = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  const std::string request = "POST /mcp/" + agent + " HTTP/1.1\r\n" + host + "Authorization: Bearer " + token +
                              "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                              "\r\n\r\n" + body;

  // Opened and tried before the flood starts, so that this connection already has its place in the
  // endpoint when the others arrive.
  int kept = open_connection(port, true);
  if (ping_on(kept, request) != 200) {
    std::printf("invalid: the first ping was not answered\n");
    std::fflush(stdout);
    std::_Exit(1);
  }
  std::atomic<bool> stop{false};
  // std::ref is needed because std::thread copies its arguments, and the flooder must see the same
  // flag that main sets. The flag outlives the thread, which is joined below.
  std::thread flooder(flood, port, flood_count, head, std::ref(stop));
  std::this_thread::sleep_for(std::chrono::seconds(3));  // the flood fills the endpoint first
  Timings alive, fresh;
  for (int i = 0; i < pings; ++i) {
    // Both kinds of ping alternate within a round so that they meet the same state of the flood,
    // each with its own start time.
    auto start = Clock::now();
    alive.add(ping_on(kept, request), start);
    start = Clock::now();
    fresh.add(ping_new(port, request), start);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  stop = true;
  // The flooder notices the flag once its current poll and pass are over, then closes its
  // connections itself.
  flooder.join();
  close(kept);
  std::printf("%d flood connections, %d pings each way\n", flood_count, pings);
  std::printf("kept-alive connection: %d answered, p50 %.1f ms, max %.1f ms\n", alive.answered, alive.p50(),
              alive.max());
  std::printf("new connection each:   %d answered, p50 %.1f ms, max %.1f ms\n", fresh.answered, fresh.p50(),
              fresh.max());
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  std::fflush(stdout);
  // One unanswered ping of either kind makes the run invalid, although the figure is taken from
  // the kept-alive connection alone.
  if (alive.answered != pings || fresh.answered != pings) {
    std::printf(
        "figure|endpoint: ping under a flood of bodiless connections without a token (max, kept alive)|invalid|under "
        "1000 ms|missed\n");
    std::fflush(stdout);
    std::_Exit(1);
  }
  // The figure is the slowest kept-alive ping, not the median: 65 pings at 2 ms and one at 1200 ms
  // give 1200.0 ms and "missed".
  std::printf(
      "figure|endpoint: ping under a flood of bodiless connections without a token (max, kept alive)|%.1f ms|under "
      "1000 ms|%s\n",
      alive.max(), alive.max() < 1000 ? "met" : "missed");
  std::fflush(stdout);
  std::_Exit(0);
}
