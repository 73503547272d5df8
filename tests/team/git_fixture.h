#pragma once
// Real git repositories in temporary folders, with a private home and a git identity from the
// environment, for the team tests.
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "support/temp_dir.h"

namespace movane::testing {

// Sets the variables for the whole test program: nothing may reach the real home.
inline void use_private_git_home(const std::filesystem::path& home) {
  std::filesystem::create_directories(home);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  for (const char* var : {"GIT_AUTHOR_NAME", "GIT_COMMITTER_NAME"}) ::setenv(var, "Test User", 1);
  for (const char* var : {"GIT_AUTHOR_EMAIL", "GIT_COMMITTER_EMAIL"}) ::setenv(var, "test@example.com", 1);
}

// Runs a shell command in `dir`; gives its standard output, throws when it fails.
inline std::string sh(const std::filesystem::path& dir, const std::string& command) {
  std::string full = "cd '" + dir.string() + "' && { " + command + "; } 2>&1";
  FILE* p = ::popen(full.c_str(), "r");
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int rc = ::pclose(p);
  if (rc != 0) throw std::runtime_error(command + " failed: " + out);
  return out;
}

// A repository on branch main with one commit holding `tracked.txt`.
inline void init_repo(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  sh(dir, "git init -q -b main && echo one > tracked.txt && git add tracked.txt && git commit -qm first");
}

}  // namespace movane::testing
