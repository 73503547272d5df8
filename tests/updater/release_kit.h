#pragma once
// Real releases for the updater tests: minisign key pairs made by the minisign program,
// .tar.gz packages, signatures, feeds, and a loopback HTTPS server that serves them.
#include <sodium.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "fixtures/usage/loopback_https.h"

namespace movane::testing {

inline std::string base64(const std::string& bytes) {
  if (sodium_init() < 0) throw std::runtime_error("libsodium");
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

// Runs a shell command line built from test-owned paths; throws when it fails.
inline void shell(const std::string& command) {
  int rc = std::system(command.c_str());
  if (rc != 0) throw std::runtime_error("command failed: " + command);
}

inline std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

struct KeyPair {
  fs::path public_file, secret_file;
  std::string pubkey() const { return base64(read_file(public_file)); }  // the settings' form
};

inline KeyPair make_key(const fs::path& dir, const std::string& name) {
  KeyPair k{dir / (name + ".pub"), dir / (name + ".key")};
  shell("minisign -G -W -f -p " + quoted(k.public_file) + " -s " + quoted(k.secret_file) + " >/dev/null");
  return k;
}

// A .tar.gz holding an executable script `movane` that prints `says`.
inline fs::path make_package(const fs::path& dir, const std::string& says) {
  fs::path stage = dir / ("stage-" + says);
  write_file(stage / "movane", "#!/bin/sh\necho " + says + "\n");
  fs::permissions(stage / "movane", fs::perms(0755));
  fs::path package = dir / ("movane-" + says + ".tar.gz");
  shell("tar -czf " + quoted(package) + " -C " + quoted(stage) + " movane");
  return package;
}

// A .tar.gz whose `movane` entry holds `content` with exactly `mode` (tar would keep only what
// the file system allows).
inline fs::path make_package_with_mode(const fs::path& dir, const std::string& name, const std::string& content,
                                       unsigned mode) {
  fs::path source = dir / (name + ".content");
  write_file(source, content);
  fs::path package = dir / (name + ".tar.gz");
  char octal[16];
  std::snprintf(octal, sizeof octal, "%o", mode);
  shell(
      "python3 -c 'import sys, tarfile\n"
      "with tarfile.open(sys.argv[1], \"w:gz\") as t:\n"
      " i = t.gettarinfo(sys.argv[2], \"movane\"); i.mode = int(sys.argv[3], 8)\n"
      " t.addfile(i, open(sys.argv[2], \"rb\"))' " +
      quoted(package) + " " + quoted(source) + " " + octal);
  return package;
}

// The feed's form of a signature: base64 of the .minisig file. `trusted` empty: minisign's own.
inline std::string sign(const KeyPair& key, const fs::path& package, const std::string& trusted, bool legacy = false) {
  fs::path sig = package.string() + ".minisig";
  shell("minisign -S -q " + std::string(legacy ? "-l " : "") + "-s " + quoted(key.secret_file) + " -m " +
        quoted(package) + (trusted.empty() ? "" : " -t '" + trusted + "'") + " -x " + quoted(sig) + " </dev/null");
  return base64(read_file(sig));
}

inline std::string feed(const std::string& version, const std::string& url, const std::string& signature,
                        const std::string& app_id = "com.halvernik.tarvix-agentic") {
  nlohmann::json j = {{"appId", app_id},
                      {"version", version},
                      {"notes", "## Fixes\n- faster"},
                      {"pub_date", "2026-12-01T10:00:00Z"},
                      {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", signature}}}}}};
  return j.dump();
}

struct Route {
  std::string file;  // served bytes
  int status = 200;
  double delay = 0;
  bool length = true;
};

// feed_server.py over the committed test authority; routes can change between requests.
class FeedServer {
 public:
  FeedServer() {
    setenv("NO_PROXY", "127.0.0.1", 1);
    setenv("no_proxy", "127.0.0.1", 1);
    routes_ = dir_.path() / "routes.json";
    log_ = dir_.path() / "requests.log";
    write_file(routes_, "{}");
    write_file(log_, "");
    const TestCa& ca = test_ca();
    auto [pid, port] = start_python_server({std::string(MOVANE_SOURCE_DIR) + "/tests/fixtures/updater/feed_server.py",
                                            "--cert", ca.cert_file.string(), "--key", ca.key_file.string(), "--routes",
                                            routes_.string(), "--log", log_.string()});
    pid_ = pid;
    port_ = port;
  }
  ~FeedServer() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  FeedServer(const FeedServer&) = delete;
  FeedServer& operator=(const FeedServer&) = delete;

  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }

  void route(const std::string& path, const Route& r) {
    routes_json_[path] = {{"file", r.file}, {"status", r.status}, {"delay", r.delay}, {"length", r.length}};
    write_file(routes_, routes_json_.dump());
  }
  // Serves `text` (written to a file of its own) at `path`.
  void serve_text(const std::string& path, const std::string& text) {
    fs::path file = dir_.path() / ("body" + std::to_string(++bodies_));
    write_file(file, text);
    route(path, Route{file.string()});
  }

  std::vector<nlohmann::json> requests() const {
    std::vector<nlohmann::json> out;
    std::istringstream lines(read_file(log_));
    for (std::string line; std::getline(lines, line);) out.push_back(nlohmann::json::parse(line));
    return out;
  }

 private:
  TempDir dir_;
  fs::path routes_, log_;
  nlohmann::json routes_json_ = nlohmann::json::object();
  int bodies_ = 0;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace movane::testing
