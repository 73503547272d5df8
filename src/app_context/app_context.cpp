/*
 * Builds the application's fixed settings from constants and build macros, and keeps one shared
 * copy for the whole process. The update feed stays unconfigured unless the build supplies both a
 * key and addresses.
 */
#include "app_context/app_context.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#ifndef MOVANE_VERSION
#error "MOVANE_VERSION must come from the build"
#endif
// Update feed settings are build settings; unset in ordinary builds.
#ifndef MOVANE_UPDATE_PUBKEY
#define MOVANE_UPDATE_PUBKEY ""
#endif
#ifndef MOVANE_UPDATE_ENDPOINTS
#define MOVANE_UPDATE_ENDPOINTS ""
#endif

namespace movane::app_context {

bool UpdaterConfig::configured() const {
  if (pubkey.empty() || endpoints.empty()) return false;
  // The prefix test is case-sensitive, and one address that fails it turns the whole feed off,
  // even if the others pass.
  for (const auto& e : endpoints)
    if (e.rfind("https://", 0) != 0) return false;
  return true;
}

nlohmann::ordered_json UpdaterConfig::to_value() const {
  nlohmann::ordered_json j;
  j["pubkey"] = pubkey;
  j["endpoints"] = endpoints;
  j["requireSignedVersion"] = require_signed_version;
  j["windows"] = {{"installMode", windows_install_mode}};
  return j;
}

AppContext build_app_context() {
  AppContext c;
  c.product_name = "Movane";
  c.version = MOVANE_VERSION;
  c.identifier = "com.halvernik.tarvix-agentic";
  c.description = "Movane — a local workspace for coding with agents";

  WindowConfig& w = c.main_window;
  w.label = "main";
  w.page = "index.html";
  w.title = "Movane";
  w.width = 1280;
  w.height = 820;
  w.min_width = 720;
  w.min_height = 560;
  w.decorations = false;
  w.resizable = w.maximizable = w.minimizable = w.closable = true;
  w.visible = w.focused = true;
  w.fullscreen = w.maximized = w.transparent = w.always_on_top = false;
  w.background = {28, 28, 30, 255};

  c.updater.pubkey = MOVANE_UPDATE_PUBKEY;
  std::string endpoints = MOVANE_UPDATE_ENDPOINTS;  // "a;b;c"
  // Splits on semicolons and drops empty pieces: "a;;b" gives "a" at 0, an empty piece at 2 that
  // is skipped, then "b" at 3.
  for (std::size_t start = 0; start < endpoints.size();) {
    // find returns npos after the last separator; min turns that into the text's length, so start
    // then passes the end and the loop stops.
    std::size_t end = std::min(endpoints.find(';', start), endpoints.size());
    if (end > start) c.updater.endpoints.push_back(endpoints.substr(start, end - start));
    start = end + 1;
  }
  c.updater.require_signed_version = true;
  c.updater.windows_install_mode = "passive";
  return c;
}

const AppContext& app_context() {
  // C++ initialises a local static once even when several threads arrive together.
  static const AppContext context = build_app_context();
  return context;
}

}  // namespace movane::app_context
