#pragma once
// Test builds only. A view under automation gets an ephemeral session from WebKit, so the
// persistence of the page's local storage is probed through a second, ordinary view of the
// application's page.
#include "shell/shell.h"

namespace movane::shell {

// "e2e_storage" {op: "set", key, value} | {op: "get", key}: answers the stored value (JSON).
bool storage_probe_command(const std::string& name, const std::string& args_json, host::Responder respond);

}  // namespace movane::shell
