#pragma once
#include <filesystem>

namespace movane::app {

// Connects the subsystems that reach each other through hooks (lower layers cannot name the
// upper ones). Called once by setup_app.
void wire_subsystems();

// Gives the project index its folder, once the data folder exists.
void wire_index(const std::filesystem::path& data_dir);

}  // namespace movane::app
