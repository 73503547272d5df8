/*
 * Runs the page's updater calls against one process-wide Updater. updater_call reads the message
 * on the main thread into a Call, then run_call works through it on a blocking thread and its
 * result goes to the responder. configure_updater must have run before, or a call that reads well
 * is still refused. Download progress goes to the page through the call's channel meanwhile.
 */
#include "shell/updater_calls.h"

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>

#include "runtime/runtime.h"
#include "app_context/app_context.h"
#include "shell/bridge.h"
#include "shell/page_message.h"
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

// A call of the page: what it asks, the release handle, a shorter limit, its progress events.
// A limit or an event channel that does not read is left out, as if not given.
const std::vector<MessageField> kCallFields = {
    {{"op", app::ArgType::string}, "Unknown updater operation"},
    {{"rid", app::ArgType::unsigned_int}, "Invalid update handle", true},
    {{"timeout", app::ArgType::unsigned_int}, nullptr, true},
    {{"onEvent", app::ArgType::channel}, nullptr, true},
};

// Holds its own copy of what the message said, so it can move to another thread without the JSON.
struct Call {
  std::string op;
  long long rid = 0;
  std::optional<std::uint64_t> timeout;
  std::shared_ptr<host::Channel> channel;
  // Kept as a Result because only a check uses headers: bad ones do not fail a download or a
  // close.
  Result<std::vector<platform::HttpHeader>> headers = std::vector<platform::HttpHeader>{};
};

// The page may shorten a limit, never lengthen it.
milliseconds timeout_of(const Call& call, long long limit) {
  // With a limit of 15000, 5000 gives 5000, while 0, 20000 or no value gives 15000. Comparing
  // before the cast below keeps a huge unsigned value from turning negative.
  if (!call.timeout || *call.timeout == 0 || *call.timeout > static_cast<std::uint64_t>(limit))
    return milliseconds(limit);
  return milliseconds(static_cast<long long>(*call.timeout));
}

Result<std::vector<platform::HttpHeader>> headers_of(const nlohmann::ordered_json& message) {
  std::vector<platform::HttpHeader> out;
  // A message without headers gives an empty list, not an error.
  if (!message.contains("headers")) return out;
  if (!message["headers"].is_object()) return fail("Invalid updater headers");
  for (auto& [name, value] : message["headers"].items()) {
    if (!value.is_string()) return fail("Invalid updater headers");
    out.push_back({name, value.get<std::string>()});
  }
  return out;
}

// An absent date or absent notes become null, so the page finds the same keys in each answer.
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
  // Without a channel the callbacks stay empty and the download reports nothing.
  if (!channel) return events;
  // The captured shared pointer keeps the channel alive as long as the events. A negative length
  // means it is unknown and is sent as null.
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

Result<Call> read_call(const std::string& text) {
  auto message = parse_page_message(text);
  auto args = TRY(read_page_message(message, kCallFields));
  Call call;
  call.op = args.string("op");
  // The reading may have left out an optional field; the default in Call then stays.
  if (args.values.count("rid")) call.rid = static_cast<long long>(args.number("rid"));
  if (args.values.count("timeout")) call.timeout = args.number("timeout");
  if (args.values.count("onEvent")) call.channel = args.channel("onEvent");
  call.headers = headers_of(message);
  return call;
}

Result<std::string> run_call(const Call& call) {
  auto& updater = instance();
  if (!updater) return fail("Updates are not configured");
  const std::string& op = call.op;
  long long rid = call.rid;
  if (op == "check") {
    if (!call.headers.ok()) return fail(call.headers.error());
    auto found = TRY(updater->check(timeout_of(call, 15000), call.headers.value()));
    // Null, as JSON text, tells the page that there is no update.
    if (!found) return std::string("null");
    return found_to_json(*found, app_context::app_context().version);
  }
  if (op == "close") {
    updater->close(rid);
    return std::string("null");
  }
  if (op == "download" || op == "downloadAndInstall") {
    // downloadAndInstall reaches the install below only when the download succeeds, as TRY returns
    // its error.
    TRY(updater->download(rid, events_to(call.channel), timeout_of(call, 300000)));
    if (op == "download") return std::string("null");
  }
  if (op == "install" || op == "downloadAndInstall") {
    TRY(updater->install(rid));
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
  // Either source may give an empty path, and then there is no folder to sweep.
  const std::string& executable = instance() ? instance()->executable() : updater::running_executable();
  if (!executable.empty()) updater::sweep_stale_downloads(std::filesystem::path(executable).parent_path().string());
}

void configure_updater(updater::Settings settings) {
  // Must not run while a call is in progress, since run_call uses this same pointer on another
  // thread.
  instance() = std::make_unique<updater::Updater>(std::move(settings));
}

void updater_call(const std::string& text, host::Responder respond) {
  // Read now, on the main thread, so the event channel is bound to the page that asked.
  auto call = read_call(text);
  // A call that does not read is answered here, without taking a thread.
  if (!call) return respond(std::move(call).take_error());
  // Transfers take seconds to minutes: never on the main thread.
  runtime::run_blocking([call = std::move(*call)] { return run_call(call); }, std::move(respond),
                        "The update could not be completed. Check again to retry.");
}

}  // namespace movane::shell
