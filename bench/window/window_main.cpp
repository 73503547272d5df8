// Benchmark build of the application: the shell and backend as shipped, plus a page script
// that reports the first frame painted with the project list on standard output
// ("painted <CLOCK_MONOTONIC ns> <page phases JSON>"), and that makes the given project the last active one.
// Each start-up step prints "mark <CLOCK_MONOTONIC ns> <step>" as it ends.
// Environment: MOVANE_BENCH_WAIT_TEXT (text the list shows; empty: any render),
// MOVANE_BENCH_PROJECT_ID (optional).
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>
#include <string>

#include "paint_probe.h"
#include "shell/shell.h"

namespace {

std::string env_or_empty(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The probe, and the project to make the last active one.
std::string page_script(const std::string& wait_text, const std::string& project_id) {
  std::string script;
  if (!project_id.empty())
    script += "try { localStorage.setItem('tarvix-agentic.project.v1', " + nlohmann::json(project_id).dump() +
              "); } catch (e) {}\n";
  return script + paint_probe_script(wait_text, "movane");
}

long long now_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

bool on_command(const std::string& name, const std::string& args_json, movane::host::Responder respond) {
  if (name != "bench_painted") return false;
  std::printf("painted %lld %s\n", now_ns(), args_json.c_str());
  std::fflush(stdout);
  respond(std::string("null"));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  movane::shell::RunOptions options;
  options.page_script = page_script(env_or_empty("MOVANE_BENCH_WAIT_TEXT"), env_or_empty("MOVANE_BENCH_PROJECT_ID"));
  options.extra_commands = on_command;
  options.mark = [](const char* step) {
    std::printf("mark %lld %s\n", now_ns(), step);
    std::fflush(stdout);
  };
  return movane::shell::run(argc, argv, std::move(options));
}
