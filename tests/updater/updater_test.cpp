// The updater against real releases: packages signed by the minisign program, served over
// loopback HTTPS, installed over a real file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "updater/package.h"
#include "updater/semver.h"
#include "updater/updater.h"
#include "release_kit.h"

namespace movane::testing {
namespace {

using namespace std::chrono_literals;
using updater::Updater;

constexpr const char* kFeedPath = "/agentic/latest.json";
constexpr const char* kUnsignedVersionText =
    "The update signature does not specify the version it was signed for, which `requireSignedVersion` "
    "requires. Re-sign and re-publish this release, or disable `requireSignedVersion`.";

std::string run_output(const fs::path& program) {
  std::string out;
  FILE* p = popen(quoted(program).c_str(), "r");
  if (!p) return out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  return out;
}

class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    key = make_key(dir.path(), "release");
    install_dir = dir.path() / "app";
    exe = install_dir / "movane";
    write_file(exe, "#!/bin/sh\necho old\n");
    fs::permissions(exe, fs::perms(0755));
  }

  // Publishes `version` signed with `signer` (the release key when none is given).
  void publish(const std::string& version, const std::string& trusted, const KeyPair* signer = nullptr,
               bool legacy = false, const std::string& app_id = "com.halvernik.tarvix-agentic") {
    package = make_package(dir.path(), "new");
    std::string signature = sign(signer ? *signer : key, package, trusted, legacy);
    server.route("/movane.tar.gz", Route{package.string()});
    server.serve_text(kFeedPath, feed(version, server.url("/movane.tar.gz"), signature, app_id));
  }

  Updater make_updater(const std::string& current = "0.1.1") {
    updater::Settings s;
    s.pubkey = key.pubkey();
    s.endpoints = {server.url(kFeedPath)};
    s.current_version = current;
    s.executable = exe.string();
    s.ca_file = test_ca().ca_file.string();
    return Updater(s);
  }

  Result<std::optional<updater::FoundUpdate>> check(Updater& u, std::chrono::milliseconds limit = 15000ms) {
    return u.check(limit, {{"Cache-Control", "no-cache"}});
  }

  // Files left beside the executable.
  std::vector<std::string> folder_entries() const {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(install_dir)) names.push_back(e.path().filename().string());
    return names;
  }

  TempDir dir;
  FeedServer server;
  KeyPair key;
  fs::path install_dir, exe, package;
};

TEST(SemVer, OrdersReleasesAndPreReleases) {
  struct Case {
    const char *a, *b;
    int order;
  } cases[] = {{"0.1.2", "0.1.1", 1}, {"0.1.1", "0.1.1", 0}, {"0.10.0", "0.9.9", 1},
               {"1.0.0-alpha", "1.0.0", -1}, {"1.0.0-alpha.2", "1.0.0-alpha.10", -1},
               {"1.0.0-alpha", "1.0.0-alpha.1", -1}, {"1.0.0+build.5", "1.0.0", 0}};
  for (const auto& c : cases) {
    auto a = updater::parse_semver(c.a), b = updater::parse_semver(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    int got = updater::compare_semver(*a, *b);
    EXPECT_EQ((got > 0) - (got < 0), c.order) << c.a << " vs " << c.b;
  }
  for (const char* bad : {"1.2", "01.2.3", "1.2.3-", "v1.2.3", "1.2.3-a..b"})
    EXPECT_FALSE(updater::parse_semver(bad)) << bad;
}

TEST_F(UpdaterTest, OnlyANewerFullReleaseIsOffered) {
  struct Case {
    const char* feed_version;
    bool offered;
  } cases[] = {{"0.1.1", false}, {"0.1.0", false}, {"0.1.2-beta.1", false}, {"0.1.2", true}};
  for (const auto& c : cases) {
    publish(c.feed_version, std::string("version:") + c.feed_version);
    auto u = make_updater();
    auto found = check(u);
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->has_value(), c.offered) << c.feed_version;
  }
}

TEST_F(UpdaterTest, ANewerReleaseCarriesItsFeedAndWasAskedForUncached) {
  publish("0.2.0", "version:0.2.0", nullptr, false, "com.example.other");
  auto u = make_updater();
  auto found = check(u);
  ASSERT_TRUE(found && found->has_value()) << (found ? "none" : found.error());
  const auto& r = (*found)->release;
  EXPECT_EQ(r.version, "0.2.0");
  EXPECT_EQ(r.notes.value_or(""), "## Fixes\n- faster");
  EXPECT_EQ(r.date.value_or(""), "2026-12-01T10:00:00Z");
  // The page refuses another application's release; it needs the document to see it.
  EXPECT_EQ(r.document["appId"], "com.example.other");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["path"], kFeedPath);
  bool no_cache = false;
  for (auto& h : requests[0]["headers"]) no_cache |= h[0] == "Cache-Control" && h[1] == "no-cache";
  EXPECT_TRUE(no_cache);
}

TEST_F(UpdaterTest, FeedFailuresNameTheirCause) {
  auto u = make_updater();
  auto missing = check(u);  // nothing published yet
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("404"), std::string::npos) << missing.error();

  publish("0.2.0", "version:0.2.0");
  fs::path feed_file = dir.path() / "slow.json";
  write_file(feed_file, "{}");
  server.route(kFeedPath, Route{feed_file.string(), 200, 3.0});
  auto slow = check(u, 1000ms);
  ASSERT_FALSE(slow);
  EXPECT_NE(slow.error().find("timed out"), std::string::npos) << slow.error();
}

TEST_F(UpdaterTest, DownloadsVerifiesAndInstallsBothSignatureForms) {
  for (bool legacy : {false, true}) {
    write_file(exe, "#!/bin/sh\necho old\n");
    publish("0.2.0", "timestamp:1 version:0.2.0", nullptr, legacy);
    auto u = make_updater();
    auto found = check(u);
    ASSERT_TRUE(found && found->has_value());
    long long announced = -2;
    std::size_t received = 0;
    bool finished = false;
    updater::DownloadEvents events{[&](long long n) { announced = n; }, [&](std::size_t n) { received += n; },
                                   [&] { finished = true; }};
    auto downloaded = u.download((*found)->rid, events, 300000ms);
    ASSERT_TRUE(downloaded) << downloaded.error();
    EXPECT_EQ(announced, static_cast<long long>(fs::file_size(package)));
    EXPECT_EQ(received, fs::file_size(package));
    EXPECT_TRUE(finished);
    EXPECT_EQ(run_output(exe), "old\n");  // nothing replaced before install

    auto installed = u.install((*found)->rid);
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(run_output(exe), "new\n") << (legacy ? "legacy" : "pre-hashed");
    EXPECT_EQ(fs::status(exe).permissions() & fs::perms::all, fs::perms(0755));
    u.close((*found)->rid);
    EXPECT_EQ(folder_entries(), std::vector<std::string>{"movane"});
  }
}

TEST_F(UpdaterTest, ADownloadWithoutLengthStillCountsEveryByte) {
  publish("0.2.0", "version:0.2.0");
  server.route("/movane.tar.gz", Route{package.string(), 200, 0, false});
  auto u = make_updater();
  auto found = check(u);
  ASSERT_TRUE(found && found->has_value());
  long long announced = -2;
  std::size_t received = 0;
  auto downloaded =
      u.download((*found)->rid, {[&](long long n) { announced = n; }, [&](std::size_t n) { received += n; }, {}},
                 300000ms);
  ASSERT_TRUE(downloaded) << downloaded.error();
  EXPECT_EQ(announced, -1);
  EXPECT_EQ(received, fs::file_size(package));
  ASSERT_TRUE(u.install((*found)->rid));
  EXPECT_EQ(run_output(exe), "new\n");
}

TEST_F(UpdaterTest, ABadSignatureInstallsNothing) {
  KeyPair other = make_key(dir.path(), "other");
  struct Case {
    const char* name;
    std::function<void()> publish;
    std::string expected;  // the error, or a part of it
  } cases[] = {
      {"wrong key", [&] { publish("0.2.0", "version:0.2.0", &other); }, "another key"},
      {"tampered package",
       [&] {
         publish("0.2.0", "version:0.2.0");
         std::ofstream(package, std::ios::app | std::ios::binary) << "x";
       },
       "does not match"},
      {"no signed version", [&] { publish("0.2.0", "timestamp:1 file:movane.tar.gz"); }, kUnsignedVersionText},
      {"other signed version", [&] { publish("0.2.0", "version:0.1.9"); },
       "The update signature was made for version 0.1.9, not for 0.2.0."},
  };
  for (auto& c : cases) {
    c.publish();
    auto u = make_updater();
    auto found = check(u);
    ASSERT_TRUE(found && found->has_value()) << c.name;
    auto downloaded = u.download((*found)->rid, {}, 300000ms);
    ASSERT_FALSE(downloaded) << c.name;
    EXPECT_NE(downloaded.error().find(c.expected), std::string::npos) << c.name << ": " << downloaded.error();
    EXPECT_NE(downloaded.error().find("signature"), std::string::npos) << c.name;
    EXPECT_FALSE(u.install((*found)->rid)) << c.name;
    EXPECT_EQ(run_output(exe), "old\n") << c.name;
    EXPECT_EQ(folder_entries(), std::vector<std::string>{"movane"}) << c.name;
  }
}

TEST_F(UpdaterTest, ANewCheckClosesTheEarlierHandle) {
  publish("0.2.0", "version:0.2.0");
  auto u = make_updater();
  auto first = check(u);
  ASSERT_TRUE(first && first->has_value());
  ASSERT_TRUE(u.download((*first)->rid, {}, 300000ms));
  EXPECT_EQ(folder_entries().size(), 2u);  // the verified package waits beside the executable
  auto second = check(u);
  ASSERT_TRUE(second && second->has_value());
  EXPECT_EQ(folder_entries(), std::vector<std::string>{"movane"});
  auto stale = u.install((*first)->rid);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error(), "The update is no longer available. Check for updates again.");
}

TEST_F(UpdaterTest, AReleaseMadeByTheReleaseScriptIsFoundVerifiedAndInstalled) {
  fs::path built = dir.path() / "built-movane";
  write_file(built, "#!/bin/sh\necho released\n");
  fs::path out = dir.path() / "release-out";
  std::string host = server.url("").substr(std::string("https://").size());
  shell(std::string(MOVANE_SOURCE_DIR) + "/scripts/release --host " + host + " --secret-key " +
        quoted(key.secret_file) + " --public-key " + quoted(key.public_file) + " --out " + quoted(out) +
        " --executable " + quoted(built) + " --version 0.2.0 >/dev/null");
  server.route(kFeedPath, Route{(out / "latest.json").string()});
  server.route("/agentic/movane-0.2.0-linux-x86_64.tar.gz", Route{(out / "movane-0.2.0-linux-x86_64.tar.gz").string()});

  auto u = make_updater();
  auto found = check(u);
  ASSERT_TRUE(found && found->has_value()) << (found ? "none" : found.error());
  EXPECT_EQ((*found)->release.document["appId"], "com.halvernik.tarvix-agentic");
  auto downloaded = u.download((*found)->rid, {}, 300000ms);
  ASSERT_TRUE(downloaded) << downloaded.error();
  ASSERT_TRUE(u.install((*found)->rid));
  EXPECT_EQ(run_output(exe), "released\n");
  EXPECT_EQ(fs::status(exe).permissions() & fs::perms::all, fs::perms(0755));
}

TEST_F(UpdaterTest, APackageWithoutAWholeExecutableReplacesNothing) {
  fs::path stage = dir.path() / "stage-other";
  write_file(stage / "README", "no program here\n");
  fs::path other = dir.path() / "other.tar.gz";
  shell("tar -czf " + quoted(other) + " -C " + quoted(stage) + " README");
  fs::path whole = make_package(dir.path(), "new");
  fs::path cut = dir.path() / "cut.tar.gz";
  std::string bytes = read_file(whole);
  write_file(cut, bytes.substr(0, bytes.size() / 2));
  struct Case {
    fs::path package;
    const char* error;
  } cases[] = {{other, "The update package holds no movane executable."},
               {cut, "The update package is damaged."}};
  for (const auto& c : cases) {
    auto result = updater::install_package(c.package.string(), exe.string());
    ASSERT_FALSE(result) << c.package;
    EXPECT_EQ(result.error(), c.error);
    EXPECT_EQ(run_output(exe), "old\n");
    EXPECT_EQ(folder_entries(), std::vector<std::string>{"movane"});
  }
}

// Root may write anywhere, so the read-only case runs as nobody in a child process.
TEST_F(UpdaterTest, AFolderTheUserCannotWriteKeepsTheOldExecutable) {
  publish("0.2.0", "version:0.2.0");
  fs::permissions(package, fs::perms(0644));
  fs::permissions(dir.path(), fs::perms(0755));
  fs::permissions(install_dir, fs::perms(0555));
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  pid_t child = fork();
  if (child == 0) {
    close(pipe_fds[0]);
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
    auto result = updater::install_package(package.string(), exe.string());
    std::string text = result ? "ok" : result.error();
    (void)!write(pipe_fds[1], text.data(), text.size());
    _exit(0);
  }
  close(pipe_fds[1]);
  std::string text;
  char buf[256];
  for (ssize_t n; (n = read(pipe_fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  close(pipe_fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  fs::permissions(install_dir, fs::perms(0755));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(text, "Cannot install the update in " + install_dir.string() + ": Permission denied");
  EXPECT_EQ(run_output(exe), "old\n");
  EXPECT_EQ(folder_entries(), std::vector<std::string>{"movane"});
}

}  // namespace
}  // namespace movane::testing
