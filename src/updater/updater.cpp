/*
 * Takes an update from feed to replaced executable: check registers a newer release under a
 * numeric handle, download streams its package to disk and verifies it, and install puts it in
 * place. They must run in that order, because install needs the package path that download sets
 * only after verification. mutex_ covers short accesses to the handle table, while each handle's
 * own lock serialises its downloads and installs. Handles are shared pointers, so one closed
 * during a download lives until that call returns.
 */
#include "updater/updater.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/owned_fd.h"
#include "updater/minisign.h"
#include "updater/package.h"
#include "updater/semver.h"
#include "updater/stale_downloads.h"

namespace movane::updater {
namespace {

constexpr const char* kUnsignedVersion =
    "The update signature does not specify the version it was signed for, which `requireSignedVersion` "
    "requires. Re-sign and re-publish this release, or disable `requireSignedVersion`.";

Result<platform::HttpClient> client_for(const Settings& s, std::chrono::milliseconds timeout) {
  platform::HttpClientOptions options;
  options.user_agent = s.user_agent;
  options.timeout = timeout;
  options.ca_file = s.ca_file;
  return platform::HttpClient::create(options);
}

std::string package_too_large(long long cap) {
  // A cap of 536870912 divides evenly by 1048576 and reads "512 MiB"; a cap of 1000 reads "1000
  // bytes".
  std::string size = cap % (1 << 20) == 0 ? std::to_string(cap >> 20) + " MiB" : std::to_string(cap) + " bytes";
  return "The update package is larger than " + size + ", so it was not downloaded.";
}

std::string status_text(long status) { return status == 404 ? "404 Not Found" : "status " + std::to_string(status); }

}  // namespace

// One found release; its package file goes with it.
struct Updater::Pending {
  Release release;
  std::mutex busy;      // one download or install of this handle at a time
  std::string package;  // the verified download, empty before
  // Runs when the last shared pointer goes, which may be in a running download or install and not
  // in close.
  ~Pending() {
    if (!package.empty()) ::unlink(package.c_str());
  }
};

Updater::Updater(Settings settings) : settings_(std::move(settings)) {}
Updater::~Updater() = default;

// Returns its own reference, so the caller can work on the handle after the table lock is
// released.
std::shared_ptr<Updater::Pending> Updater::find(long long rid) {
  std::lock_guard lock(mutex_);
  auto it = pending_.find(rid);
  return it == pending_.end() ? nullptr : it->second;
}

void Updater::close(long long rid) {
  std::shared_ptr<Pending> gone;
  {
    std::lock_guard lock(mutex_);
    auto it = pending_.find(rid);
    if (it == pending_.end()) return;
    // Moved out of the table so that the handle's destructor, which may delete a file, runs after
    // the lock is released.
    gone = std::move(it->second);
    pending_.erase(it);
  }
}

// The callbacks stop a transfer by returning false and leave the reason in `failure`.
Result<Release> Updater::fetch_feed(const std::string& url, std::chrono::milliseconds timeout,
                                    const std::vector<platform::HttpHeader>& headers) {
  std::string body, failure;
  platform::HttpClient::Stream stream;
  stream.start = [&](long status, long long length) {
    if (status != 200)
      failure = "The update feed answered " + status_text(status) + ".";
    else if (length > static_cast<long long>(kMaxFeedBytes))
      failure = feed_too_large();
    return failure.empty();
  };
  stream.chunk = [&](std::string_view chunk) {
    // Tested before appending, so the body never exceeds the limit even when the announced length
    // was missing or too small.
    if (body.size() + chunk.size() > kMaxFeedBytes) {
      failure = feed_too_large();
      return false;
    }
    body.append(chunk);
    return true;
  };
  auto client = TRY(client_for(settings_, timeout));
  auto response = client.get_streamed(url, headers, stream);
  // Checked before the response, so a refusal by a callback is reported with its own text and not
  // as a transfer error.
  if (!failure.empty()) return fail(failure);
  if (!response) return fail(response.error());
  if (!response->body_complete) return fail("The update feed's network transfer broke off.");
  return parse_feed(body);
}

Result<std::optional<FoundUpdate>> Updater::check(std::chrono::milliseconds timeout,
                                                  const std::vector<platform::HttpHeader>& headers) {
  {
    // Declared before the lock and so destroyed after it: the old handles' files are removed with
    // mutex_ free. The handles are gone even if this check then fails.
    std::map<long long, std::shared_ptr<Pending>> replaced;
    std::lock_guard lock(mutex_);
    replaced.swap(pending_);
  }
  if (settings_.pubkey.empty() || settings_.endpoints.empty()) return fail("Updates are not configured");
  auto installed = parse_semver(settings_.current_version);
  if (!installed) return fail("The installed version " + settings_.current_version + " is not a semantic version.");

  std::optional<Release> release;
  std::string last_error;
  for (const auto& endpoint : settings_.endpoints) {
    // The first feed that can be fetched and parsed decides; later ones are not asked, even if
    // that feed offers nothing newer. If all fail, the last one's error is reported.
    auto got = fetch_feed(endpoint, timeout, headers);
    if (got) {
      release = std::move(*got);
      break;
    }
    last_error = got.error();
  }
  if (!release) return fail(last_error);

  auto offered = parse_semver(release->version);
  if (!offered) return fail("The update feed's version " + release->version + " is not a semantic version.");
  // Only a newer full release counts; pre-releases are never offered.
  if (offered->is_prerelease() || compare_semver(*offered, *installed) <= 0) return std::optional<FoundUpdate>();

  auto pending = std::make_shared<Pending>();
  // The handle keeps a copy because the original is moved into the answer below.
  pending->release = *release;
  std::lock_guard lock(mutex_);
  // Numbers only rise and are not reused, so a handle from an earlier check cannot name a later
  // release.
  long long rid = next_rid_++;
  pending_[rid] = pending;
  return std::optional<FoundUpdate>(FoundUpdate{rid, std::move(*release)});
}

Status Updater::verify(const Release& release, const std::string& package) {
  auto key = TRY(parse_public_key(settings_.pubkey));
  auto signature = TRY(parse_signature(release.signature));
  // Must come before the trusted comment is used: until this passes, the version in it is
  // unproven.
  TRY(verify_file(key, signature, package));
  if (!settings_.require_signed_version) return {};
  auto version = signed_version(signature.trusted_comment);
  if (!version) return fail(kUnsignedVersion);
  // Ties the feed's version to the signed one, so an older signed package cannot be offered under
  // a newer number. The texts must be identical; 1.2.0 and v1.2.0 do not match.
  if (*version != release.version)
    return fail("The update signature was made for version " + *version + ", not for " + release.version + ".");
  return {};
}

Status Updater::download(long long rid, const DownloadEvents& events, std::chrono::milliseconds timeout) {
  auto pending = find(rid);
  if (!pending) return fail("The update is no longer available. Check for updates again.");
  // Held for the whole transfer, so a second download or an install of this handle waits. Declared
  // after `pending`, it is released before that reference can destroy the mutex.
  std::lock_guard busy(pending->busy);

  std::string folder = std::filesystem::path(settings_.executable).parent_path().string();
  std::string path = folder + "/" + kDownloadPrefix + "XXXXXX";
  platform::OwnedFd fd(::mkstemp(path.data()));
  if (!fd) return fail("Cannot save the update in " + folder + ": " + std::strerror(errno));
  // Removes the partial file on every early return. It must copy `path` after mkstemp has filled
  // in the final name.
  struct Unlink {
    std::string path;
    ~Unlink() {
      if (!path.empty()) ::unlink(path.c_str());
    }
  } temp{path};

  std::string failure;
  const long long cap = settings_.max_package_bytes;
  long long received = 0;
  platform::HttpClient::Stream stream;
  stream.start = [&](long status, long long length) {
    if (status != 200) {
      failure = "The update package request answered " + status_text(status) + ".";
      return false;
    }
    // An unannounced length of -1 passes here, which is why the chunks are counted as well.
    if (length > cap) {
      failure = package_too_large(cap);
      return false;
    }
    if (events.started) events.started(length);
    return true;
  };
  stream.chunk = [&](std::string_view chunk) {
    // Counted before writing, so the file never grows past the cap.
    received += static_cast<long long>(chunk.size());
    if (received > cap) {
      failure = package_too_large(cap);
      return false;
    }
    for (std::size_t done = 0; done < chunk.size();) {
      // write may take only part of the chunk; `done` marks where the next attempt continues.
      ssize_t n = ::write(fd.get(), chunk.data() + done, chunk.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        failure = std::string("Cannot save the update: ") + std::strerror(errno);
        return false;
      }
      done += static_cast<std::size_t>(n);
    }
    if (events.progress) events.progress(chunk.size());
    return true;
  };
  auto client = TRY(client_for(settings_, timeout));
  auto response = client.get_streamed(pending->release.url, {}, stream);
  if (!failure.empty()) return fail(failure);
  if (!response) return fail(response.error());
  if (!response->body_complete) return fail("The update download's network transfer broke off.");

  TRY(verify(pending->release, path));
  // A repeated download replaces the earlier package only once the new one is verified; until then
  // the old one stays installable.
  if (!pending->package.empty()) ::unlink(pending->package.c_str());
  pending->package = path;
  // The handle owns the file from here, so the local clean-up must let go of it.
  temp.path.clear();
  if (events.finished) events.finished();
  return {};
}

Status Updater::install(long long rid) {
  auto pending = find(rid);
  if (!pending) return fail("The update is no longer available. Check for updates again.");
  std::lock_guard busy(pending->busy);
  if (pending->package.empty()) return fail("The update has not been downloaded yet.");
  // If this fails, the package stays with the handle and install can be called again without a new
  // download.
  TRY(install_package(pending->package, settings_.executable));
  ::unlink(pending->package.c_str());
  // With the path empty, a second install is refused and the destructor has nothing to unlink.
  pending->package.clear();
  return {};
}

}  // namespace movane::updater
