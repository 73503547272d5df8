// The updater against real releases: packages signed by the minisign program, served over
// loopback HTTPS, installed over a real file.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "updater/minisign.h"
#include "updater/package.h"
#include "updater/semver.h"
#include "updater/stale_downloads.h"
#include "updater/updater.h"
#include "release_kit.h"

namespace movane::testing {
namespace {

using namespace std::chrono_literals;
using updater::Updater;

// Runs the updater end to end: a package is built and signed with a key made for the test, put
// behind a local HTTPS feed, then checked for, downloaded and installed over a small shell script.
// The script prints a different word before and after, so running it shows which executable is in
// place. Most cases go through the fixture, where publishing must come before a check, and a check
// supplies the handle that download and install need. Cases on package contents, folder rights,
// memory use and leftover files call the lower-level functions directly, two of them in a forked
// child whose exit status or pipe carries the result back.
constexpr const char* kFeedPath = "/agentic/latest.json";
constexpr const char* kUnsignedVersionText =
    "The update signature does not specify the version it was signed for, which `requireSignedVersion` "
    "requires. Re-sign and re-publish this release, or disable `requireSignedVersion`.";

// Runs the program through a shell and collects its standard output. A failed popen gives an empty
// string and the exit status is dropped, so callers tell success from failure by comparing the
// text.
std::string run_output(const fs::path& program) {
  std::string out;
  FILE* p = popen(quoted(program).c_str(), "r");
  if (!p) return out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  return out;
}

// GoogleTest builds a new fixture object for each test, so the key, server, folder and installed
// script are not shared between tests. The executable sits in a subfolder of its own, which lets a
// test list that folder and see exactly what an update left there.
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
    // The signature covers the package bytes as they are now. Every call rebuilds the package at
    // the same path, so a test that wants a mismatch must alter the file after publishing.
    std::string signature = sign(signer ? *signer : key, package, trusted, legacy);
    server.route("/movane.tar.gz", Route{package.string()});
    // The feed goes up last because it carries both the package URL and the finished signature.
    server.serve_text(kFeedPath, feed(version, server.url("/movane.tar.gz"), signature, app_id));
  }

  // The defaults stand for an installed 0.1.1 with a cap of 512 << 20, or 536,870,912 bytes. The
  // endpoint and CA file point at the loopback server, so its test certificate can be verified.
  Updater make_updater(const std::string& current = "0.1.1", long long max_package_bytes = 512ll << 20) {
    updater::Settings s;
    s.max_package_bytes = max_package_bytes;
    s.pubkey = key.pubkey();
    s.endpoints = {server.url(kFeedPath)};
    s.current_version = current;
    s.executable = exe.string();
    s.ca_file = test_ca().ca_file.string();
    return Updater(s);
  }

  // The outer Result tells whether the check worked, the inner optional whether there is something
  // to install. Tests must look at both before using the handle.
  Result<std::optional<updater::FoundUpdate>> check(Updater& u, std::chrono::milliseconds limit = 15000ms) {
    return u.check(limit, {{"Cache-Control", "no-cache"}});
  }

  // Files left beside the executable.
  std::vector<std::string> folder_entries() const {
    // Directory order is unspecified, so the result is compared whole only where a single name is
    // expected.
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(install_dir)) names.push_back(e.path().filename().string());
    return names;
  }

  // Members are destroyed in reverse order, so the server process is killed before the folder
  // holding the files it serves is removed.
  TempDir dir;
  FeedServer server;
  KeyPair key;
  fs::path install_dir, exe, package;
};

TEST(SemVer, OrdersReleasesAndPreReleases) {
  // The pair alpha.2 and alpha.10 shows that numeric identifiers compare as numbers: as text, 10
  // would sort before 2. Build metadata does not count, so 1.0.0+build.5 equals 1.0.0.
  struct Case {
    const char *a, *b;
    int order;
  } cases[] = {{"0.1.2", "0.1.1", 1},
               {"0.1.1", "0.1.1", 0},
               {"0.10.0", "0.9.9", 1},
               {"1.0.0-alpha", "1.0.0", -1},
               {"1.0.0-alpha.2", "1.0.0-alpha.10", -1},
               {"1.0.0-alpha", "1.0.0-alpha.1", -1},
               {"1.0.0+build.5", "1.0.0", 0}};
  for (const auto& c : cases) {
    auto a = updater::parse_semver(c.a), b = updater::parse_semver(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    int got = updater::compare_semver(*a, *b);
    // Reduces the result to its sign, so the comparison may return any positive or negative
    // number: 7 becomes 1 - 0 = 1, and -3 becomes 0 - 1 = -1.
    EXPECT_EQ((got > 0) - (got < 0), c.order) << c.a << " vs " << c.b;
  }
  // In turn: a missing patch number, a leading zero, an empty pre-release, a letter prefix and an
  // empty identifier between two dots.
  for (const char* bad : {"1.2", "01.2.3", "1.2.3-", "v1.2.3", "1.2.3-a..b"})
    EXPECT_FALSE(updater::parse_semver(bad)) << bad;
}

// The installed version is 0.1.1. The beta of 0.1.2 sorts above it and must still not be offered,
// so being newer is not enough.
TEST_F(UpdaterTest, OnlyANewerFullReleaseIsOffered) {
  struct Case {
    const char* feed_version;
    bool offered;
  } cases[] = {{"0.1.1", false}, {"0.1.0", false}, {"0.1.2-beta.1", false}, {"0.1.2", true}};
  for (const auto& c : cases) {
    publish(c.feed_version, std::string("version:") + c.feed_version);
    auto u = make_updater();
    auto found = check(u);
    // Having nothing to offer is a successful check with an empty optional, not an error.
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->has_value(), c.offered) << c.feed_version;
  }
}

TEST_F(UpdaterTest, ANewerReleaseCarriesItsFeedAndWasAskedForUncached) {
  // The foreign application id must pass through the check untouched, as the updater itself does
  // not reject it.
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
  // Exactly one request shows that a check reads the feed without fetching the package.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["path"], kFeedPath);
  bool no_cache = false;
  // The log holds headers as name and value pairs; the flag gathers a match from any of them.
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
  // Replaces the feed route just published with one that waits 3 seconds, well past the 1 second
  // limit given to the check below.
  server.route(kFeedPath, Route{feed_file.string(), 200, 3.0});
  auto slow = check(u, 1000ms);
  ASSERT_FALSE(slow);
  EXPECT_NE(slow.error().find("timed out"), std::string::npos) << slow.error();
}

TEST_F(UpdaterTest, DownloadsVerifiesAndInstallsBothSignatureForms) {
  for (bool legacy : {false, true}) {
    // The pass before this one installed the new script, so the old one is put back to make the
    // later comparisons meaningful.
    write_file(exe, "#!/bin/sh\necho old\n");
    // The version sits behind another token in the trusted comment, so it has to be found there
    // and not just at the start.
    publish("0.2.0", "timestamp:1 version:0.2.0", nullptr, legacy);
    auto u = make_updater();
    auto found = check(u);
    ASSERT_TRUE(found && found->has_value());
    // -2 is neither a real size nor the -1 reported for an unknown length, so a callback that did
    // not run would show up.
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
    // The mask drops file type and special bits, leaving the nine permission bits to compare.
    EXPECT_EQ(fs::status(exe).permissions() & fs::perms::all, fs::perms(0755));
    u.close((*found)->rid);
    EXPECT_EQ(folder_entries(), std::vector<std::string>{"movane"});
  }
}

TEST_F(UpdaterTest, ADownloadWithoutLengthStillCountsEveryByte) {
  publish("0.2.0", "version:0.2.0");
  // Same package, but the server leaves out the length. The size callback must then report -1
  // while the byte count still reaches the full file size.
  server.route("/movane.tar.gz", Route{package.string(), 200, 0, false});
  auto u = make_updater();
  auto found = check(u);
  ASSERT_TRUE(found && found->has_value());
  long long announced = -2;
  std::size_t received = 0;
  auto downloaded = u.download(
      (*found)->rid, {[&](long long n) { announced = n; }, [&](std::size_t n) { received += n; }, {}}, 300000ms);
  ASSERT_TRUE(downloaded) << downloaded.error();
  EXPECT_EQ(announced, -1);
  EXPECT_EQ(received, fs::file_size(package));
  ASSERT_TRUE(u.install((*found)->rid));
  EXPECT_EQ(run_output(exe), "new\n");
}

TEST_F(UpdaterTest, ABadSignatureInstallsNothing) {
  KeyPair other = make_key(dir.path(), "other");
  // Each case publishes its own faulty release when its turn comes. The lambdas capture the
  // fixture, so they act on the same server and package path.
  struct Case {
    const char* name;
    std::function<void()> publish;
    std::string expected;  // the error, or a part of it
  } cases[] = {
      {"wrong key", [&] { publish("0.2.0", "version:0.2.0", &other); }, "another key"},
      {"tampered package",
       [&] {
         publish("0.2.0", "version:0.2.0");
         // Adds one byte after signing. The route names the file rather than holding its contents,
         // so the server sends the altered package.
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
    // The check still succeeds, because the signature is judged during the download.
    auto found = check(u);
    ASSERT_TRUE(found && found->has_value()) << c.name;
    auto downloaded = u.download((*found)->rid, {}, 300000ms);
    ASSERT_FALSE(downloaded) << c.name;
    EXPECT_NE(downloaded.error().find(c.expected), std::string::npos) << c.name << ": " << downloaded.error();
    EXPECT_NE(downloaded.error().find("signature"), std::string::npos) << c.name;
    // A failed download must leave the handle with nothing to install, even though the handle
    // itself came from a good check.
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
  // The second check retires the first handle and deletes its waiting package, so the folder is
  // back to one entry and the old id is refused.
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
  // The script's output is served as it stands. The package route must match the URL the script
  // writes into its feed, or the download would find nothing.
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

// Calls the installer directly, without a signature, so the package contents alone decide. One
// archive is intact but lacks the program; the other is cut to half its bytes.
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
  } cases[] = {{other, "The update package holds no movane executable."}, {cut, "The update package is damaged."}};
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
  // The child may run as another user, so the package must be readable and its parent folder open
  // to traversal. Only the install folder is made read-only, which leaves writing there as the
  // step that fails.
  fs::permissions(package, fs::perms(0644));
  fs::permissions(dir.path(), fs::perms(0755));
  fs::permissions(install_dir, fs::perms(0555));
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  pid_t child = fork();
  if (child == 0) {
    close(pipe_fds[0]);
    // The group goes first, since a process that has given up root can no longer change it. When
    // the tests already run as an ordinary user, nothing needs dropping.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
    auto result = updater::install_package(package.string(), exe.string());
    std::string text = result ? "ok" : result.error();
    (void)!write(pipe_fds[1], text.data(), text.size());
    // Leaves at once, so the child does not go on into the fixture's teardown, which would kill
    // the server and delete the folder the parent still uses.
    _exit(0);
  }
  // The parent must close its copy of the write end, or the read loop would not see end of file
  // after the child exits.
  close(pipe_fds[1]);
  std::string text;
  char buf[256];
  for (ssize_t n; (n = read(pipe_fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  close(pipe_fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  // Restored before the assertions, as a failed ASSERT returns early and would leave a folder
  // whose contents cannot be removed.
  fs::permissions(install_dir, fs::perms(0755));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(text, "Cannot install the update in " + install_dir.string() + ": Permission denied");
  EXPECT_EQ(run_output(exe), "old\n");
  EXPECT_EQ(folder_entries(), std::vector<std::string>{"movane"});
}

TEST_F(UpdaterTest, AFeedTooDeepOrTooLargeIsRefused) {
  auto doc = nlohmann::json::parse(feed("9.9.9", server.url("/movane.tar.gz"), "c2lnbmF0dXJl"));
  std::string with_member = doc.dump();
  // Drops the closing brace so that one more member can be appended before the object is closed
  // again.
  with_member.pop_back();
  // The brackets add 800,000 bytes, which keeps the feed below 1 MiB (1,048,576 bytes), so it is
  // refused for its depth and not its size.
  std::string deep = with_member + ",\"x\":" + std::string(400000, '[') + std::string(400000, ']') + "}";
  // 2 << 20 is 2,097,152 characters, twice the limit. Without an announced length, the excess can
  // be noticed only while the body is being read.
  doc["notes"] = std::string(2 << 20, 'n');
  std::string large = doc.dump();
  struct Case {
    const char* name;
    std::string body;
    bool length;
    std::string error;
  } cases[] = {
      {"nested 400,000 deep", deep, true, "The update feed nests too deeply to be read."},
      {"2 MiB, announced", large, true, "The update feed is larger than 1 MiB, so it was not read."},
      {"2 MiB, not announced", large, false, "The update feed is larger than 1 MiB, so it was not read."},
  };
  for (const auto& c : cases) {
    fs::path file = dir.path() / "feed-case.json";
    write_file(file, c.body);
    server.route(kFeedPath, Route{file.string(), 200, 0, c.length});
    auto u = make_updater();
    auto found = check(u);
    ASSERT_FALSE(found) << c.name;
    EXPECT_EQ(found.error(), c.error) << c.name;
  }
}

TEST_F(UpdaterTest, APackagePastTheCapIsStoppedAndRefused) {
  publish("0.2.0", "version:0.2.0");
  const long long size = static_cast<long long>(fs::file_size(package));
  for (bool announced : {true, false}) {
    server.route("/movane.tar.gz", Route{package.string(), 200, 0, announced});
    // The cap is one byte short of the package, which pins the exact boundary.
    auto u = make_updater("0.1.1", size - 1);
    auto found = check(u);
    ASSERT_TRUE(found && found->has_value());
    bool started = false;
    auto downloaded = u.download((*found)->rid, {[&](long long) { started = true; }, {}, {}}, 300000ms);
    ASSERT_FALSE(downloaded) << announced;
    EXPECT_EQ(downloaded.error(),
              "The update package is larger than " + std::to_string(size - 1) + " bytes, so it was not downloaded.");
    EXPECT_EQ(started, !announced);  // an announced length past the cap stops it before the first byte
    EXPECT_FALSE(u.install((*found)->rid));
    EXPECT_EQ(run_output(exe), "old\n");
    EXPECT_EQ(folder_entries(), std::vector<std::string>{"movane"});
  }
  EXPECT_EQ(updater::Settings{}.max_package_bytes, 512ll << 20);
}

// The relaunch replaces the process right after the install, so no handle is ever closed.
TEST_F(UpdaterTest, AnInstallLeavesNoPackageBehind) {
  publish("0.2.0", "version:0.2.0");
  auto u = make_updater();
  auto found = check(u);
  ASSERT_TRUE(found && found->has_value());
  ASSERT_TRUE(u.download((*found)->rid, {}, 300000ms));
  ASSERT_TRUE(u.install((*found)->rid));
  EXPECT_EQ(run_output(exe), "new\n");
  EXPECT_EQ(folder_entries(), std::vector<std::string>{"movane"});
}

TEST_F(UpdaterTest, TheInstalledExecutableIsAlways0755AndNeverEmpty) {
  // Covers set-user and set-group bits, no execute bit, no rights at all and owner-only rights.
  // The archive's mode must not reach the installed file in any of them.
  for (unsigned mode : {06777u, 0644u, 0u, 0700u}) {
    write_file(exe, "#!/bin/sh\necho old\n");
    fs::path p = make_package_with_mode(dir.path(), "mode" + std::to_string(mode), "#!/bin/sh\necho new\n", mode);
    auto result = updater::install_package(p.string(), exe.string());
    ASSERT_TRUE(result) << mode << ": " << result.error();
    struct stat st {};
    ASSERT_EQ(::stat(exe.c_str(), &st), 0);
    // The mask 07777 takes in the set-user and set-group bits, so one carried over from 06777
    // would fail here.
    EXPECT_EQ(st.st_mode & 07777, 0755u) << std::oct << mode;
    EXPECT_EQ(run_output(exe), "new\n") << std::oct << mode;
  }
  fs::path empty = make_package_with_mode(dir.path(), "empty", "", 0755);
  auto result = updater::install_package(empty.string(), exe.string());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "The update package's movane executable is empty.");
  // The refused empty program leaves the script from the last successful pass in place.
  EXPECT_EQ(run_output(exe), "new\n");
  EXPECT_EQ(folder_entries(), std::vector<std::string>{"movane"});
}

// Reads the process's private data size from the kernel's status file, in KiB. Seven characters
// cover the label, and stoll skips the blanks after it; -1 means the line was absent.
long long data_segment_kib() {
  std::istringstream status(read_file("/proc/self/status"));
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmData:", 0) == 0) return std::stoll(line.substr(7));
  return -1;
}

// The legacy form signs the whole file; checking it must not copy the package into memory.
// A child whose private memory may grow by 8 MiB verifies a 32 MiB package.
TEST_F(UpdaterTest, ALegacySignatureIsCheckedWithoutCopyingThePackage) {
  fs::path big = dir.path() / "big.tar.gz";
  {
    // The inner scope closes the stream, so all 32 MiB are written out before the file is signed.
    std::ofstream out(big, std::ios::binary);
    std::string block(1 << 20, 'x');
    for (int i = 0; i < 32; ++i) out << block;
  }
  auto pk = updater::parse_public_key(key.pubkey());
  auto sig = updater::parse_signature(sign(key, big, "version:0.2.0", true));
  ASSERT_TRUE(pk && sig);
  // Makes sure the old form is really under test; a pre-hashed signature would not exercise the
  // same path.
  ASSERT_FALSE(sig->prehashed);
  pid_t child = fork();
  if (child == 0) {
    // Current use plus 8,192 KiB, turned into bytes: 20,000 KiB in use gives 28,192 * 1024 =
    // 28,868,608. Holding the 32 MiB package in private memory would exceed that.
    rlim_t limit = static_cast<rlim_t>(data_segment_kib() + 8 * 1024) * 1024;
    rlimit r{limit, limit};
    if (setrlimit(RLIMIT_DATA, &r) != 0) _exit(3);
    try {
      // Exit codes keep the outcomes apart: 0 verified, 1 rejected, 2 an exception such as a
      // failed allocation, 3 the limit could not be set.
      _exit(updater::verify_file(*pk, *sig, big.string()) ? 0 : 1);
    } catch (...) {
      _exit(2);
    }
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A child killed by a signal has no exit code, so this comes before reading one.
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(StaleDownloads, OnlyThisUsersLeftDownloadsAreSwept) {
  TempDir dir;
  const fs::path d = dir.path();
  write_file(d / ".movane-update-Ab12Cd", "partial download");
  // Named the way the download names its file.
  std::string made = (d / (std::string(updater::kDownloadPrefix) + "XXXXXX")).string();
  // mkstemp fills in the six X characters and creates the file. If it fails, close receives -1 and
  // fails too, so one check covers both calls.
  ASSERT_GE(::close(::mkstemp(made.data())), 0);
  write_file(d / "movane", "#!/bin/sh\n");
  write_file(d / ".movane-install-Ab12Cd", "not a download");
  write_file(d / "outside", "a link's target stays");
  fs::create_symlink(d / "outside", d / ".movane-update-linked");
  fs::create_directory(d / ".movane-update-folder");
  // The user's own files that only begin like a download.
  const std::vector<std::string> users = {".movane-update-x", ".movane-update-my notes.txt", ".movane-update-Ab12Cd7",
                                          ".movane-update-Ab-2Cd", ".movane-update-Ab12\xc3\xa9"};
  // The last of these names has exactly six bytes after the prefix, two of them forming one
  // accented letter, so checking the length alone would wrongly match it.
  for (const auto& name : users) write_file(d / name, "the user's");
  std::vector<std::string> kept = {".movane-install-Ab12Cd", ".movane-update-folder", ".movane-update-linked", "movane",
                                   "outside"};
  kept.insert(kept.end(), users.begin(), users.end());
  std::sort(kept.begin(), kept.end());
  // Giving a file to another user needs root, so this case is added only then. Its name is also
  // six characters long, which leaves ownership as the reason to keep it.
  if (geteuid() == 0) {
    write_file(d / ".movane-update-nobody", "another user's");
    ASSERT_EQ(::chown((d / ".movane-update-nobody").c_str(), 65534, 65534), 0);
    kept.push_back(".movane-update-nobody");
    std::sort(kept.begin(), kept.end());
  }
  // The two counted are the hand-named download and the one mkstemp made.
  EXPECT_EQ(updater::sweep_stale_downloads(d.string()), 2);
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(d)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, kept);
  // Following the link instead of leaving it alone could have changed this file.
  EXPECT_EQ(read_file(d / "outside"), "a link's target stays");
}

}  // namespace
}  // namespace movane::testing
