#pragma once
// The command table: every command the page may call, with its arguments in reading order.
#include <string>
#include <vector>

#include "app/args.h"
#include "host/host.h"

namespace movane::app {

enum class Runs { main_thread, async };

using CommandBody = Result<std::string> (*)(const Args& args, const host::Host& host);

struct Command {
  const char* name;
  Runs runs;
  std::vector<ArgSpec> args;
  CommandBody body;
  // Answered instead of the runtime's text when the blocking job never ran.
  const char* job_failure_text = nullptr;
};

const std::vector<Command>& command_table();

}  // namespace movane::app
