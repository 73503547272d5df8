// Test-only build: WebKitWebDriver may drive the window, and a few probe commands exercise
// the shell's channels and folder dialog independently of the backend's commands.
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "shell/shell.h"
#include "app_context/app_context.h"
#include "shell/storage_probe.h"
#include "shell/updater_calls.h"
#include "updates/update_state.h"

namespace {

using movane::fail;
using movane::host::Responder;

std::optional<movane::updater::Settings> test_update_settings;  // set in main, read only afterwards

std::mutex kept_mutex;
std::shared_ptr<movane::host::Channel> kept_channel;

std::shared_ptr<movane::host::Channel> channel_arg(const nlohmann::json& args) {
  if (!args.is_object() || !args.contains("output") || !args["output"].contains("$channel")) return nullptr;
  return movane::shell::make_host().open_channel(args["output"]["$channel"].get<long long>());
}

bool probe(const std::string& name, const std::string& args_json, Responder respond) {
  auto args = nlohmann::json::parse(args_json, nullptr, false);
  if (name == "e2e_channel_burst") {
    auto channel = channel_arg(args);
    if (!channel) return respond(fail("output channel missing")), true;
    int count = args.value("count", 0);
    // From another thread, as the backend's workers do.
    std::thread([channel, count, respond] {
      int sent = 0;
      for (int i = 0; i < count; ++i) sent += channel->send(nlohmann::json{{"seq", i}}.dump()) ? 1 : 0;
      respond(std::to_string(sent));
    }).detach();
    return true;
  }
  if (name == "e2e_channel_keep") {
    std::lock_guard lock(kept_mutex);
    kept_channel = channel_arg(args);
    respond(std::string(kept_channel ? "true" : "false"));
    return true;
  }
  if (name == "e2e_channel_send") {
    std::lock_guard lock(kept_mutex);
    respond(std::string(kept_channel && kept_channel->send("\"kept\"") ? "true" : "false"));
    return true;
  }
  if (name == "updates_info" && test_update_settings) {
    const auto& ctx = movane::app_context::app_context();
    nlohmann::json updater = {{"pubkey", test_update_settings->pubkey}, {"endpoints", test_update_settings->endpoints}};
    respond(movane::updates::updates_info(ctx.version, ctx.identifier, updater));
    return true;
  }
  if (name == "e2e_pick_folder") {
    std::string title = args.value("title", "");
    std::thread([title, respond] {
      auto path = movane::shell::make_host().pick_folder(title);
      respond(path ? nlohmann::json(*path).dump() : std::string("null"));
    }).detach();
    return true;
  }
  return movane::shell::storage_probe_command(name, args_json, std::move(respond));
}

// The folder picker answers the path written in $MOVANE_TEST_PICK_FILE while that file exists,
// so a test can open a project through the page's own button; without it the dialog opens.
std::optional<std::string> test_pick(const std::string&) {
  const char* file = std::getenv("MOVANE_TEST_PICK_FILE");
  if (!file) return std::nullopt;
  std::ifstream in(file);
  std::string path;
  if (!in || !std::getline(in, path) || path.empty()) return std::nullopt;
  return path;
}

// A loopback feed for the update checks: $MOVANE_TEST_UPDATE_FEED with its key and the test
// authority that signed the loopback server's certificate.
std::optional<movane::updater::Settings> test_updates() {
  const char* feed = std::getenv("MOVANE_TEST_UPDATE_FEED");
  const char* pubkey = std::getenv("MOVANE_TEST_UPDATE_PUBKEY");
  const char* ca = std::getenv("MOVANE_TEST_UPDATE_CA");
  if (!feed || !pubkey || !ca) return std::nullopt;
  auto settings = movane::shell::built_update_settings();
  settings.endpoints = {feed};
  settings.pubkey = pubkey;
  settings.ca_file = ca;
  return settings;
}

}  // namespace

int main(int argc, char** argv) {
  movane::shell::RunOptions options;
  options.automation = true;
  options.extra_commands = probe;
  options.pick_folder_override = test_pick;
  test_update_settings = test_updates();
  options.update_settings = test_update_settings;
  return movane::shell::run(argc, argv, std::move(options));
}
