#pragma once
// The backend's entry points, called by the process host on its main thread.
#include <string>

#include "host/host.h"
#include "platform/result.h"

namespace movane::app {

// Called once before setup_app.
void set_host(host::Host host);

// One-time set-up: data directory, stored workspace, endpoint port. An error ends the process.
Status setup_app();

// Routes one call of the page. Answers through `respond` (now or later, from any thread) and
// returns true, or returns false for a name that is not a command (the host then rejects the
// call with "Command {name} not found").
bool dispatch_command(const std::string& name, const std::string& args_json, host::Responder respond);

// The ordered stop at exit.
void handle_exit();

}  // namespace movane::app
