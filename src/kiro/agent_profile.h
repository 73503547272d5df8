#pragma once
// The Kiro agent profile of one launch: the tool endpoint, the role's tools, and their
// permission to run without asking.
#include <string>
#include <vector>

#include "platform/result.h"

namespace movane::kiro {

// Owns the profile file: dropping it deletes the file.
class KiroProfileFile {
 public:
  KiroProfileFile(std::string name, std::string path) : name_(std::move(name)), path_(std::move(path)) {}
  KiroProfileFile(KiroProfileFile&& other) noexcept;
  KiroProfileFile& operator=(KiroProfileFile&& other) noexcept;
  KiroProfileFile(const KiroProfileFile&) = delete;
  KiroProfileFile& operator=(const KiroProfileFile&) = delete;
  ~KiroProfileFile();

  const std::string& name() const { return name_; }
  const std::string& path() const { return path_; }

 private:
  std::string name_, path_;
};

// KIRO_HOME as given (when not empty), else $HOME/.kiro.
Result<std::string> kiro_home_directory();

// The profile's exact file content for the agent (one compact JSON line, no newline).
std::string kiro_agent_profile_text(const std::string& agent_id, const std::string& endpoint_url,
                                    const std::string& role);

// Writes agents/movane-<agentId>.json under the Kiro home folder, created new (never
// over an existing file) and readable by the user alone, since the address holds the
// agent's token.
Result<KiroProfileFile> write_kiro_agent_profile(const std::string& agent_id, const std::string& endpoint_url,
                                                 const std::string& role);

// Deletes the profiles of these agents left behind by a run that did not end cleanly: only
// regular files named movane-<agent id>.json, where the id is a UUID text.
void remove_leftover_agent_profiles(const std::vector<std::string>& agent_ids);

}  // namespace movane::kiro
