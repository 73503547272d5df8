// Placeholder until the dispatcher lands: every name is unknown.
#include "lib/app.h"

namespace movane::lib {

void set_host(Host) {}
Status setup_app() { return {}; }
bool dispatch_command(const std::string&, const std::string&, Responder) { return false; }
void handle_exit() {}

}  // namespace movane::lib
