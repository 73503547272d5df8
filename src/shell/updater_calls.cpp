#include "shell/updater_calls.h"

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>

#include "runtime/runtime.h"
#include "app_context/app_context.h"
#include "shell/bridge.h"
#include "updater/package.h"
#include "updater/stale_downloads.h"
#include "json/compact.h"

namespace movane::shell {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;

std::unique_ptr<updater::Updater>& instance() {
  static std::unique_ptr<updater::Updater> updater;  // set once before the page loads
  return updater;
}

// The page may shorten a limit, never lengthen it.
milliseconds timeout_of(const json& message, long long limit) {
  auto it = message.find("timeout");
  if (it == message.end() || !it->is_number_integer()) return milliseconds(limit);
  long long ms = it->get<long long>();
  return milliseconds(ms > 0 && ms <= limit ? ms : limit);
}

std::shared_ptr<host::Channel> event_channel(const json& message) {
  auto it = message.find("onEvent");
  if (it == message.end() || !it->is_object() || !it->contains("$channel") || !(*it)["$channel"].is_number_integer())
    return nullptr;
  return open_page_channel((*it)["$channel"].get<long long>());
}

Result<std::vector<platform::HttpHeader>> headers_of(const json& message) {
  std::vector<platform::HttpHeader> out;
  if (!message.contains("headers")) return out;
  if (!message["headers"].is_object()) return fail("Invalid updater headers");
  for (auto& [name, value] : message["headers"].items()) {
    if (!value.is_string()) return fail("Invalid updater headers");
    out.push_back({name, value.get<std::string>()});
  }
  return out;
}

std::string found_to_json(const updater::FoundUpdate& found, const std::string& current) {
  json j = {{"rid", found.rid},
            {"version", found.release.version},
            {"currentVersion", current},
            {"date", found.release.date ? json(*found.release.date) : json(nullptr)},
            {"body", found.release.notes ? json(*found.release.notes) : json(nullptr)},
            {"rawJson", found.release.document}};
  return movane::json::compact_text(j);
}

updater::DownloadEvents events_to(std::shared_ptr<host::Channel> channel) {
  updater::DownloadEvents events;
  if (!channel) return events;
  events.started = [channel](long long length) {
    json data = {{"contentLength", length >= 0 ? json(length) : json(nullptr)}};
    channel->send(json{{"event", "Started"}, {"data", data}}.dump());
  };
  events.progress = [channel](std::size_t n) {
    channel->send(json{{"event", "Progress"}, {"data", {{"chunkLength", n}}}}.dump());
  };
  events.finished = [channel] { channel->send(R"({"event":"Finished"})"); };
  return events;
}

Result<std::string> run_call(const json& message, std::shared_ptr<host::Channel> channel) {
  auto& updater = instance();
  if (!updater) return fail("Updates are not configured");
  std::string op = message.value("op", "");
  long long rid = message.value("rid", 0LL);
  if (op == "check") {
    auto headers = TRY(headers_of(message));
    auto found = TRY(updater->check(timeout_of(message, 15000), headers));
    if (!found) return std::string("null");
    return found_to_json(*found, app_context::app_context().version);
  }
  if (op == "close") {
    updater->close(rid);
    return std::string("null");
  }
  if (op == "download" || op == "downloadAndInstall") {
    TRY_STATUS(updater->download(rid, events_to(std::move(channel)), timeout_of(message, 300000)));
    if (op == "download") return std::string("null");
  }
  if (op == "install" || op == "downloadAndInstall") {
    TRY_STATUS(updater->install(rid));
    return std::string("null");
  }
  return fail("Unknown updater operation");
}

}  // namespace

updater::Settings built_update_settings() {
  const app_context::AppContext& ctx = app_context::app_context();
  updater::Settings s;
  s.pubkey = ctx.updater.pubkey;
  s.endpoints = ctx.updater.endpoints;
  s.require_signed_version = ctx.updater.require_signed_version;
  s.current_version = ctx.version;
  s.executable = updater::running_executable();
  s.user_agent = ctx.product_name + "/" + ctx.version;
  return s;
}

void sweep_update_leftovers() {
  const std::string& executable = instance() ? instance()->executable() : updater::running_executable();
  if (!executable.empty()) updater::sweep_stale_downloads(std::filesystem::path(executable).parent_path().string());
}

void configure_updater(updater::Settings settings) {
  instance() = std::make_unique<updater::Updater>(std::move(settings));
}

void updater_call(const std::string& text, host::Responder respond) {
  auto message = json::parse(text, nullptr, false);
  if (!message.is_object() || !message.contains("op") || !message["op"].is_string())
    return respond(fail("Unknown updater operation"));
  if (message.contains("rid") && !message["rid"].is_number_integer()) return respond(fail("Invalid update handle"));
  // Bound now, on the main thread, to the page that asked.
  auto channel = event_channel(message);
  // Transfers take seconds to minutes: never on the main thread.
  runtime::run_blocking([message, channel] { return run_call(message, channel); }, std::move(respond),
                        "The update could not be completed. Check again to retry.");
}

}  // namespace movane::shell
