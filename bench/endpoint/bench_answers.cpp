// What answers that a client does not read make the application hold: a board of 300 tasks
// with 15,000-byte descriptions; `connections` connections carrying the leader's token, each with
// a 4 KiB receive buffer, send `get_board` and never read. The figure is the growth of the
// process's resident memory at its peak over the start during `seconds`; meanwhile a second
// agent pings on its kept-alive connection every 50 ms, and every ping must be answered, and
// every flood connection must have sent its request, or the run is "invalid". Then the flood's
// sockets close and the resident memory is read again.
#include <algorithm>
#include <thread>
#include <vector>

#include "bench_support.h"

namespace {

using namespace movane;
using namespace movane::bench;

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 400;
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 8;
  const auto home = start_app();
  const std::string project = add_project(home / "project");
  const BenchAgent leader = add_agent(project, "leader", (home / "project").string());
  const BenchAgent other = add_agent(project, "leader", (home / "project").string());
  add_tasks(project, 300, 15000);
  const std::uint16_t port = *store::team_endpoint_port();
  RunCheck fail;

  const std::string ping = agent_post(other, port, R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
  const std::string get_board = agent_post(leader, port, tool_call_body("get_board"));
  int other_fd = open_connection(port, true);
  if (exchange(other_fd, ping).status != 200) fail("the first ping was not answered");
  {
    int probe = open_connection(port, true);
    auto a = exchange(probe, get_board);
    close(probe);
    if (a.status != 200 || a.body.size() < 300 * 15000) fail("get_board was not answered whole");
    std::printf("one get_board answer: %.1f MB\n", static_cast<double>(a.body.size()) / 1e6);
  }

  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ResidentPeak resident;
  const double start_mb = resident.start();

  std::vector<int> flood(count);
  int sent = 0;
  for (auto& fd : flood) {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int room = 4096;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        send(fd, get_board.data(), get_board.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(get_board.size()))
      ++sent;
  }
  if (sent != count) fail(std::to_string(count - sent) + " flood connections could not send their request");

  std::vector<double> pings;
  const auto until = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < until) {
    auto start = Clock::now();
    if (exchange(other_fd, ping).status != 200) fail("a ping of the other agent was not answered");
    pings.push_back(millis_since(start));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const double flood_peak = resident.peak();
  for (int fd : flood) close(fd);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  resident.stop();
  const double after_mb = resident_mb();
  std::sort(pings.begin(), pings.end());
  const double ping_max = pings.empty() ? 0 : pings.back();
  const double ping_p50 = pings.empty() ? 0 : pings[pings.size() / 2];
  std::printf("%d connections not reading get_board for %d s (%d sent)\n", count, seconds, sent);
  std::printf("resident: start %.0f MB, peak %.0f MB, growth %.1f MB; 2 s after the sockets closed %.0f MB\n", start_mb,
              flood_peak, flood_peak - start_mb, after_mb);
  std::printf("other agent's pings: %zu, p50 %.1f ms, max %.1f ms\n", pings.size(), ping_p50, ping_max);
  print_figure(fail.valid, "endpoint: memory growth under unread get_board answers", flood_peak - start_mb, "MB", 256,
               "at most 256 MB");
  print_figure(fail.valid, "endpoint: other agent's ping under unread answers (max)", ping_max, "ms", 250,
               "under 250 ms");
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  std::_Exit(fail.valid ? 0 : 1);
}
