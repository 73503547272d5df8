// What pending waits cost while nothing changes: `leaders` projects, each with a board of about
// `board_mb` MiB (tasks with 15,000-byte descriptions) and one leader holding `waits` pending
// `wait_for_updates` calls. The figure is the process's CPU time (user and system, all threads)
// over `seconds` of quiet as a share of one core; then boards change one at a time while the
// waits are far from their end, the rest together, and every wait must answer with the new
// revision (the detail: how long after the change). A wait not answered 200 with the new
// revision makes the run "invalid".
#include <sys/resource.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "bench_support.h"

namespace {

using namespace movane;
using namespace movane::bench;

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return s(u.ru_utime) + s(u.ru_stime);
}

std::uint64_t revision_of(const std::string& project) {
  return store::read_store([&](const store::Database& db) {
    auto it = db.boards.find(project);
    return it == db.boards.end() ? 0 : it->second.revision;
  });
}

}  // namespace

int main(int argc, char** argv) {
  const int leaders = argc > 1 ? std::atoi(argv[1]) : 12;
  const int waits = argc > 2 ? std::atoi(argv[2]) : 4;
  const double board_mb = argc > 3 ? std::atof(argv[3]) : 4;
  const int seconds = argc > 4 ? std::atoi(argv[4]) : 10;
  const auto home = start_app();
  const std::uint16_t port = *store::team_endpoint_port();
  struct Leader {
    std::string project;
    BenchAgent agent;
    std::vector<int> fds;
  };
  std::vector<Leader> all(leaders);
  const int tasks = static_cast<int>(board_mb * 1024 * 1024 / 15100);
  for (int i = 0; i < leaders; ++i) {
    auto folder = home / ("project-" + std::to_string(i));
    all[i].project = add_project(folder);
    all[i].agent = add_agent(all[i].project, "leader", folder.string());
    add_tasks(all[i].project, tasks, 15000);
  }
  RunCheck fail;
  for (auto& l : all) {
    const std::string wait = agent_post(
        l.agent, port,
        tool_call_body("wait_for_updates", R"({"revision":)" + std::to_string(revision_of(l.project)) + "}"));
    for (int w = 0; w < waits; ++w) {
      int fd = open_connection(port, true);
      if (send(fd, wait.data(), wait.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(wait.size()))
        fail("a wait could not be sent");
      l.fds.push_back(fd);
    }
  }
  // The first look of every wait happens at once; the quiet starts after them.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const double cpu_before = cpu_seconds();
  const auto quiet_start = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double quiet_wall = millis_since(quiet_start) / 1000;
  const double share = (cpu_seconds() - cpu_before) / quiet_wall * 100;
  if (quiet_wall > 22) fail("the quiet outlasted the waits' 25 s");

  // Then boards change one at a time (each change saves the whole workspace, which takes a
  // while), as long as the waits are far from their 25 s end; the boards left change together.
  std::vector<double> latencies, together;
  auto raise = [&](int from, int to) {
    std::vector<std::uint64_t> revisions;
    for (int i = from; i < to; ++i) revisions.push_back(revision_of(all[i].project) + 1);
    if (!store::update_store([&](store::Database& db) -> Status {
           for (int i = from; i < to; ++i)
             store::push_board_event(store::board_entry_or_default(db.boards, all[i].project), "changed");
           return {};
         }).ok())
      fail("the boards could not change");
    const auto changed = Clock::now();  // put in place
    for (int i = from; i < to; ++i)
      for (int fd : all[i].fds) {
        auto a = read_answer(fd, std::chrono::seconds(30));
        (to - from == 1 ? latencies : together).push_back(millis_since(changed));
        if (a.status != 200 ||
            a.body.find("\\\"revision\\\":" + std::to_string(revisions[i - from])) == std::string::npos)
          fail("a wait was not answered with the new revision");
        close(fd);
      }
  };
  int next = 0;
  while (next < leaders && millis_since(quiet_start) < (seconds + 6) * 1000.0) {
    raise(next, next + 1);
    ++next;
  }
  if (next < leaders) raise(next, leaders);
  if (latencies.empty()) fail("no board changed alone");
  std::sort(latencies.begin(), latencies.end());
  std::sort(together.begin(), together.end());
  std::printf("%d leaders x %d waits on boards of %d tasks (%.1f MiB); %.1f s of quiet\n", leaders, waits, tasks,
              board_mb, quiet_wall);
  std::printf("CPU while quiet: %.2f%% of a core\n", share);
  std::printf("answer after a change of its board alone (%zu waits): p50 %.1f ms, max %.1f ms\n", latencies.size(),
              latencies[latencies.size() / 2], latencies.back());
  if (!together.empty())
    std::printf("answer after the other %zu boards changed at once: p50 %.1f ms, max %.1f ms\n",
                together.size() / waits, together[together.size() / 2], together.back());
  print_figure(fail.valid, "endpoint: pending waits while nothing changes (CPU)", share, "% of a core", 3,
               "at most 3% of a core");
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  std::_Exit(fail.valid ? 0 : 1);
}
