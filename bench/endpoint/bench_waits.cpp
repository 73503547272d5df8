// The page's typing and another agent's board read while one leader holds many calls: `waits`
// connections carrying the leader's token each call wait_for_updates on an unchanged board (or,
// with "search" as the third argument, search_project on a project of 3000 files, which reads
// the index on the blocking pool); meanwhile the page writes to a real bash terminal through the
// command dispatcher, and a second agent calls get_board on its kept-alive connection. At the
// end the board changes, so every wait answers, and each call must have been answered 200.
#include <algorithm>
#include <fstream>
#include <future>
#include <thread>
#include <vector>

#include "bench_support.h"

namespace {

using namespace movane;
using namespace movane::bench;

class DiscardingChannel : public host::Channel {
 public:
  bool send(const std::string&) override { return true; }
  bool send_data(std::string_view) override { return true; }
};

// One page command through the dispatcher: its answer (or the error sentence) and how long it took.
struct Timed {
  bool ok = false;
  double millis = 0;
  std::string text;
};
Timed page_command(const std::string& name, const std::string& args, std::chrono::seconds limit) {
  auto answer = std::make_shared<std::promise<Result<std::string>>>();
  auto start = Clock::now();
  app::dispatch_command(name, args, [answer](Result<std::string> r) { answer->set_value(std::move(r)); });
  auto future = answer->get_future();
  if (future.wait_for(limit) != std::future_status::ready) return {false, millis_since(start), "no answer"};
  auto r = future.get();
  return {r.ok(), millis_since(start), r.ok() ? *r : r.error()};
}

double max_of(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }
double median_of(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int waits = argc > 1 ? std::atoi(argv[1]) : 700;
  const int samples = argc > 2 ? std::atoi(argv[2]) : 10;
  const bool search = argc > 3 && std::string(argv[3]) == "search";
  host::Host host;
  host.open_channel = [](long long) { return std::make_shared<DiscardingChannel>(); };
  const auto home = start_app(std::move(host));
  const std::string project = add_project(home / "project");
  if (search)
    for (int i = 0; i < 3000; ++i) {
      std::filesystem::create_directories(home / "project" / std::to_string(i % 30));
      std::ofstream(home / "project" / std::to_string(i % 30) / ("f" + std::to_string(i) + ".js"))
          << "function handler" << i << "(event) {\n  return event.value * " << i << ";\n}\n";
    }
  const BenchAgent leader = add_agent(project, "leader", (home / "project").string());
  const BenchAgent other = add_agent(project, "leader", (home / "project").string());
  const std::uint16_t port = *store::team_endpoint_port();
  bool valid = true;
  auto fail = [&](const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    valid = false;
  };

  const std::string open =
      R"({"id":"t1","shell":"bash","cwd":")" + home.string() + R"(","cols":80,"rows":24,"output":{"$channel":1}})";
  if (auto opened = page_command("terminal_open", open, std::chrono::seconds(30)); !opened.ok)
    fail("terminal_open: " + opened.text);

  int other_fd = open_connection(port, true);
  const std::string board_request = agent_post(other, port, tool_call_body("get_board"));
  if (exchange(other_fd, board_request).status != 200) fail("the first get_board was not answered");

  const std::uint64_t revision =
      store::read_store([&](const store::Database& db) { return db.boards.at(project).revision; });
  const std::string wait_request =
      search ? agent_post(leader, port, tool_call_body("search_project", R"({"query":"handler event"})"))
             : agent_post(leader, port,
                          tool_call_body("wait_for_updates", R"({"revision":)" + std::to_string(revision) + "}"));
  std::vector<int> wait_fds;
  for (int i = 0; i < waits; ++i) {
    int fd = open_connection(port, true);
    if (send(fd, wait_request.data(), wait_request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(wait_request.size()))
      fail("a wait could not be sent");
    wait_fds.push_back(fd);
  }
  const auto sent_at = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(2));  // the waits reach their tool first

  std::vector<double> typing, board;
  std::thread reader([&] {
    for (int i = 0; i < samples; ++i) {
      auto start = Clock::now();
      Answer a = exchange(other_fd, board_request, std::chrono::seconds(60));
      board.push_back(millis_since(start));
      if (a.status != 200 || a.body.find("\"isError\"") != std::string::npos) fail("get_board: " + a.body);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  for (int i = 0; i < samples; ++i) {
    Timed t = page_command("terminal_write", R"({"id":"t1","data":"x"})", std::chrono::seconds(60));
    typing.push_back(t.millis);
    if (!t.ok) fail("terminal_write: " + t.text);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  reader.join();

  // A change on the board answers every wait still pending.
  (void)store::update_store([&](store::Database& db) -> Status {
    store::push_board_event(store::board_entry_or_default(db.boards, project), "benchmark: board changed");
    return {};
  });
  int answered = 0, refused = 0;
  for (int fd : wait_fds) {
    Answer a = read_answer(fd, std::chrono::seconds(60));
    if (a.status == 200) ++answered;
    if (a.body.find("\"isError\":true") != std::string::npos) ++refused;
    close(fd);
  }
  const double all_answered_s = millis_since(sent_at) / 1000;
  if (answered != waits) fail(std::to_string(waits - answered) + " calls were not answered");
  if (search && refused) fail(std::to_string(refused) + " searches failed");
  close(other_fd);
  std::error_code ec;
  std::filesystem::remove_all(home, ec);

  const std::string calls = search ? "searches" : "waits";
  std::printf("%d %s of one leader (%d answered, %d of them refused at once; the last %.1f s after they were sent)\n",
              waits, calls.c_str(), answered, refused, all_answered_s);
  std::printf("terminal_write: median %.1f ms, max %.1f ms; another agent's get_board: median %.1f ms, max %.1f ms\n",
              median_of(typing), max_of(typing), median_of(board), max_of(board));
  print_figure(valid, "endpoint: terminal_write under " + std::to_string(waits) + " " + calls + " of one agent (max)",
               max_of(typing), "ms", 250, "under 250 ms");
  print_figure(valid, "endpoint: another agent's get_board under " + std::to_string(waits) + " " + calls + " (max)",
               max_of(board), "ms", 250, "under 250 ms");
  if (!valid) std::printf("invalid\n");
  std::fflush(stdout);
  std::_Exit(valid ? 0 : 1);
}
