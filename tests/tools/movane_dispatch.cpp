// Drives the backend as the window's bridge would, over stdin and stdout:
//   in:  {"cmd":"name","args":{...}}           one per line; {"$channel":N} values become channels
//   out: {"ready":{...}} once, then {"ok":answer} or {"err":"sentence"} per command, and
//        {"channel":N,"message":...} lines as channel messages arrive.
#include <csignal>
#include <future>
#include <iostream>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "json/writer.h"
#include "app/app.h"
#include "app/startup.h"
#include "project_index/sqlite_db.h"
#include "store/store.h"
#include "terminal/event.h"

namespace {

std::mutex out_mu;

void print_line(const std::string& line) {
  std::lock_guard lock(out_mu);
  std::cout << line << '\n' << std::flush;
}

class PrintChannel : public movane::host::Channel {
 public:
  explicit PrintChannel(long long id) : id_(id) {}
  bool send(const std::string& json_text) override {
    print_line("{\"channel\":" + std::to_string(id_) + ",\"message\":" + json_text + "}");
    return true;
  }
  // Terminal output as the TerminalEvent JSON, for the command-level tests that read it.
  bool send_data(std::string_view bytes) override { return send(movane::terminal::data_event_json(bytes)); }

 private:
  long long id_;
};

}  // namespace

int main() {
  // As the app does, while this is the only thread and SQLite is untouched: index work measured
  // through this tool must cost what it costs in the app.
  (void)movane::project_index::configure_sqlite_for_process();
  std::signal(SIGPIPE, SIG_IGN);
  movane::host::Host host;
  host.open_channel = [](long long id) { return std::make_shared<PrintChannel>(id); };
  // A picker for tests: answers the folder named by MOVANE_TEST_PICK, or nothing when unset.
  host.pick_folder = [](const std::string&) -> std::optional<std::string> {
    const char* pick = std::getenv("MOVANE_TEST_PICK");
    if (!pick || !*pick) return std::nullopt;
    return std::string(pick);
  };
  movane::app::set_host(std::move(host));
  if (auto s = movane::app::setup_app(); !s) {
    std::cerr << s.error() << '\n';
    return 1;
  }
  print_line("{\"ready\":{\"dataDir\":" + movane::json::quoted(movane::store::data_dir().string()) +
             ",\"port\":" + std::to_string(*movane::store::team_endpoint_port()) + "}}");

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    auto request = nlohmann::ordered_json::parse(line, nullptr, false);
    if (request.is_discarded() || !request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
      print_line("{\"err\":\"malformed request line\"}");
      continue;
    }
    std::string name = request["cmd"].get<std::string>();
    std::string args = request.contains("args") ? request["args"].dump() : "{}";
    std::promise<void> answered;
    auto done = answered.get_future();
    bool handled = movane::app::dispatch_command(name, args, [&answered](movane::Result<std::string> r) {
      if (r)
        print_line("{\"ok\":" + *r + "}");
      else
        print_line("{\"err\":" + movane::json::quoted(r.error()) + "}");
      answered.set_value();
    });
    if (!handled) {
      print_line("{\"err\":" + movane::json::quoted("Command " + name + " not found") + "}");
      continue;
    }
    done.wait();
  }
  movane::app::handle_exit();
  return 0;
}
