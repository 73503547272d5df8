#pragma once
// Finds, downloads, verifies and installs signed releases. Each found release is a handle the
// page holds until it closes it or checks again; a handle owns its downloaded package file.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/http_client.h"
#include "platform/result.h"
#include "updater/feed.h"

namespace movane::updater {

struct Settings {
  std::string pubkey;                  // base64 of a minisign public-key file
  std::vector<std::string> endpoints;  // feed addresses, tried in order
  bool require_signed_version = true;
  std::string current_version;
  std::string executable;  // what an install replaces
  std::string ca_file;     // trust anchors replacing the system store (tests only)
  std::string user_agent = "Movane";
  // Far above a real release (tens of MB); a package announced or grown past it is refused.
  long long max_package_bytes = 512ll << 20;
};

struct FoundUpdate {
  long long rid;
  Release release;
};

struct DownloadEvents {
  std::function<void(long long content_length)> started;  // -1 when not announced
  std::function<void(std::size_t chunk_length)> progress;
  std::function<void()> finished;
};

class Updater {
 public:
  explicit Updater(Settings settings);
  ~Updater();

  // A newer release than the installed one, or nothing. Closes every earlier handle.
  Result<std::optional<FoundUpdate>> check(std::chrono::milliseconds timeout,
                                           const std::vector<platform::HttpHeader>& headers);
  // Streams the package beside the executable and verifies its signature.
  Status download(long long rid, const DownloadEvents& events, std::chrono::milliseconds timeout);
  // Puts the downloaded, verified package in place of the executable and removes the package,
  // since the relaunch that follows replaces this process before any handle is closed.
  Status install(long long rid);
  // Forgets the handle and removes its files; an unknown handle is not an error.
  void close(long long rid);
  // What an install replaces; downloads go beside it.
  const std::string& executable() const { return settings_.executable; }

 private:
  struct Pending;
  std::shared_ptr<Pending> find(long long rid);
  Result<Release> fetch_feed(const std::string& url, std::chrono::milliseconds timeout,
                             const std::vector<platform::HttpHeader>& headers);
  Status verify(const Release& release, const std::string& package);

  Settings settings_;
  std::mutex mutex_;  // guards pending_ and next_rid_; never held over a transfer
  std::map<long long, std::shared_ptr<Pending>> pending_;
  long long next_rid_ = 1;
};

}  // namespace movane::updater
