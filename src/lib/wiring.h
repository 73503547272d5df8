#pragma once

namespace movane::lib {

// Connects the subsystems that reach each other through hooks (lower layers cannot name the
// upper ones). Called once by setup_app.
void wire_subsystems();

}  // namespace movane::lib
