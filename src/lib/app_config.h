#pragma once
// The compiled-in identity and updater settings the backend answers with.
#include <string>

#include <nlohmann/json.hpp>

namespace movane::lib {

inline constexpr const char* kAppIdentifier = "com.halvernik.tarvix-agentic";
inline constexpr const char* kAppVersion = MOVANE_VERSION;

// The updater plug-in's entry: {"pubkey": "...", "endpoints": [...]}, both build settings that
// are empty unless the build sets them.
nlohmann::json updater_plugin_config();

}  // namespace movane::lib
