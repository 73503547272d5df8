// The store's readers while saves are slow: one thread changes the board 20 ms after each of
// its changes is saved (as twelve workers reporting progress do) on a workspace that holds a
// full leader chat (200 messages of 24,000 characters), while another keeps the disk busy with
// large synced writes in the same folder (as index passes do), so each save's fsyncs take long.
// Meanwhile an agent calls get_board on its kept-alive connection and the page reads the store
// through the dispatcher (team_snapshot, projects_list). Every change and read must succeed.
//   bench_store_slow_saves [seconds] [MiB synced per disk cycle]
#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "../endpoint/bench_support.h"
#include "platform/owned_fd.h"

namespace {

using namespace movane;
using namespace movane::bench;

// `text` holds the answer when `ok` is true, and otherwise the error sentence or "no answer" after
// a timeout.
struct Timed {
  bool ok = false;
  double millis = 0;
  std::string text;
};

// Turns the dispatcher's callback into a blocking call by waiting on a promise that the callback
// fulfils. The callback holds its own shared pointer to the promise, so an answer that comes after
// the 30 s limit still has a live object to write to.
Timed page_command(const std::string& name, const std::string& args) {
  auto answer = std::make_shared<std::promise<Result<std::string>>>();
  auto start = Clock::now();
  app::dispatch_command(name, args, [answer](Result<std::string> r) { answer->set_value(std::move(r)); });
  auto future = answer->get_future();
  if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
    return {false, millis_since(start), "no answer"};
  auto r = future.get();
  return {r.ok(), millis_since(start), r.ok() ? *r : r.error()};
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

void print_spread(const char* what, const std::vector<double>& v) {
  std::printf("%s: %zu, median %.2f ms, p99 %.2f ms, max %.2f ms\n", what, v.size(), percentile(v, 0.5),
              percentile(v, 0.99), percentile(v, 1.0));
}

// Large writes synced to disk in `dir`, one cycle after another, until `stop`.
void keep_disk_busy(const std::filesystem::path& dir, std::size_t mib_per_cycle, const std::atomic<bool>& stop) {
  platform::OwnedFd fd(::open((dir / "disk-load").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd) return;
  const std::string block(1 << 20, 'x');
  off_t offset = 0;
  while (!stop) {
    // `stop` is checked before each 1 MiB block, so the end of the run does not wait for a whole
    // cycle.
    for (std::size_t i = 0; i < mib_per_cycle && !stop; ++i) {
      if (::pwrite(fd.get(), block.data(), block.size(), offset) < 0) return;
      // The offset wraps at 256 MiB, which bounds the file however long the run lasts; at 64 MiB
      // per cycle the fifth cycle overwrites the first.
      offset = (offset + static_cast<off_t>(block.size())) % (256 << 20);
    }
    ::fdatasync(fd.get());
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  const std::size_t disk_mib = argc > 2 ? static_cast<std::size_t>(std::atoi(argv[2])) : 64;
  const auto home = start_app();
  const std::string project = add_project(home / "project");
  // The long chat goes into a second project, so it adds about 4.6 MiB of text to the store while
  // the board and snapshot requests name the other project.
  const std::string chatty = add_project(home / "chatty");
  const BenchAgent agent = add_agent(project, "leader", (home / "project").string());
  const std::uint16_t port = *store::team_endpoint_port();
  // Atomic because the writer and both reader threads call `fail` as well as the main thread. A
  // failure is recorded and the run goes on to its figures.
  std::atomic<bool> valid = true;
  auto fail = [&](const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    valid = false;
  };

  auto seeded = store::update_store([&](store::Database& db) -> Status {
    auto& board = store::board_entry_or_default(db.boards, project);
    for (int i = 0; i < 10; ++i)
      board.tasks.push_back({"t" + std::to_string(i),
                             "Task " + std::to_string(i),
                             std::string(400, 'd'),
                             "",
                             {},
                             "todo",
                             "",
                             "",
                             std::nullopt});
    for (int i = 0; i < 50; ++i) store::push_board_event(board, "worker " + std::to_string(i) + " reported progress");
    auto& chat = db.leader_chats[chatty];
    for (int i = 0; i < 200; ++i)
      chat.push_back({"m" + std::to_string(i), i % 2 ? "assistant" : "user", std::string(24000, 'w'), "claude"});
    return {};
  });
  if (!seeded) fail("seeding the store: " + seeded.error());

  std::atomic<bool> stop = false;
  std::thread disk([&] { keep_disk_busy(home, disk_mib, stop); });

  // Only the writer thread touches this vector until it is joined, so it needs no lock; `boards`
  // and `page` follow the same rule with their own threads.
  std::vector<double> saves;
  std::thread writer([&] {
    for (int i = 0; !stop; ++i) {
      auto start = Clock::now();
      auto changed = store::update_store([&](store::Database& db) -> Status {
        store::push_board_event(store::board_entry_or_default(db.boards, project), "progress " + std::to_string(i));
        return {};
      });
      saves.push_back(millis_since(start));
      if (!changed) fail("a change: " + changed.error());
      // The pause starts when the save returns, so slower saves also mean fewer of them: a 30 ms
      // save gives one change about every 50 ms.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });

  std::vector<double> boards;
  std::thread agent_reader([&] {
    int fd = open_connection(port, true);
    const std::string request = agent_post(agent, port, tool_call_body("get_board"));
    while (!stop) {
      auto start = Clock::now();
      Answer a = exchange(fd, request);
      boards.push_back(millis_since(start));
      // A 200 status alone is not enough: a body that contains the "isError" key also counts as a
      // failure, whatever the key's value.
      if (a.status != 200 || a.body.find("\"isError\"") != std::string::npos) {
        fail("get_board: " + std::to_string(a.status) + " " + a.body.substr(0, 200));
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ::close(fd);
  });

  std::vector<double> page;
  std::thread page_reader([&] {
    const std::string snapshot_args = R"({"projectId":")" + project + R"("})";
    for (int i = 0; !stop; ++i) {
      // Even rounds ask for the snapshot and odd ones for the project list; both times go into one
      // vector, so the page figure covers the two together.
      Timed t = i % 2 ? page_command("projects_list", "{}") : page_command("team_snapshot", snapshot_args);
      page.push_back(t.millis);
      if (!t.ok) {
        fail("page read: " + t.text);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });

  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  stop = true;
  // The joins must come before the vectors are read and the folder is removed, since the threads
  // use both. Each thread finishes the operation it is in before it sees `stop`.
  for (auto* t : {&page_reader, &agent_reader, &writer, &disk}) t->join();
  std::filesystem::remove(home / "disk-load");

  const auto workspace_bytes = std::filesystem::file_size(store::data_dir() / "workspace.json");
  std::printf("workspace.json %.1f MiB; disk load %zu MiB synced per cycle; %d s\n",
              static_cast<double>(workspace_bytes) / (1 << 20), disk_mib, seconds);
  print_spread("saves (update_store)", saves);
  print_spread("agent get_board", boards);
  print_spread("page store reads (team_snapshot, projects_list)", page);
  // `percentile` gives 0 for an empty vector, which would look like an excellent result, so too
  // few samples mark the run invalid before the figures are printed.
  if (saves.size() < 5 || boards.empty() || page.empty()) fail("too few saves or reads to measure");
  print_figure(valid, "store: get_board p99 during slow saves", percentile(boards, 0.99), "ms", 50, "under 50 ms");
  print_figure(valid, "store: page store read max during slow saves", percentile(page, 1.0), "ms", 50, "under 50 ms");
  std::filesystem::remove_all(home);
  return valid ? 0 : 1;
}
