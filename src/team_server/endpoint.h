#pragma once
#include "platform/os_error.h"

namespace movane::team_server {

// Starts the tool endpoint's server on the runtime with the bound, non-blocking listener.
void spawn_team_endpoint(platform::OwnedFd listener);

}  // namespace movane::team_server
