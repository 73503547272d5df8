/*
 * Points HOME and the XDG folders into one temporary folder. A test stores workspace.json first if
 * it needs one, then starts a client with vars().
 */
#pragma once
// A private home and data folder for one movane-dispatch run.
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "support/dispatch_client.h"
#include "support/temp_dir.h"

namespace movane::testing {

struct DispatchEnv {
  TempDir home;
  // Has to lie under the XDG_DATA_HOME given in vars(), or tests would look where the app does not
  // write.
  std::filesystem::path data_dir() const { return home.path() / "data" / "com.halvernik.tarvix-agentic"; }
  std::map<std::string, std::optional<std::string>> vars() const {
    return {{"HOME", home.path().string()},
            {"XDG_DATA_HOME", (home.path() / "data").string()},
            {"XDG_CONFIG_HOME", (home.path() / "config").string()},
            {"GIT_CONFIG_NOSYSTEM", "1"}};
  }
  void store_workspace(const std::string& bytes) const { write_file(data_dir() / "workspace.json", bytes); }
};

}  // namespace movane::testing
