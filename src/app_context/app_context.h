#pragma once
// The application's compiled-in configuration: identity, the one window, the update feed.
// Free of GTK so that the backend can read it too.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace movane::app_context {

struct Rgba {
  std::uint8_t red, green, blue, alpha;
};

struct WindowConfig {
  std::string label;
  std::string page;
  std::string title;
  int width, height;
  int min_width, min_height;
  bool decorations, resizable, maximizable, minimizable, closable;
  bool visible, focused;
  bool fullscreen, maximized, transparent, always_on_top;
  Rgba background;
};

struct UpdaterConfig {
  std::string pubkey;                  // minisign public key file, base64; empty when unset
  std::vector<std::string> endpoints;  // feed addresses; empty when unset
  bool require_signed_version;
  std::string windows_install_mode;

  // A key and at least one feed address, all of them HTTPS.
  bool configured() const;
  // The settings as the updater plug-in's JSON object (keys in declared order).
  nlohmann::ordered_json to_value() const;
};

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string description;
  WindowConfig main_window;
  UpdaterConfig updater;
};

AppContext build_app_context();

// Built on first use and never changed; the shell's start-up forces it on its big-stack thread.
const AppContext& app_context();

}  // namespace movane::app_context
