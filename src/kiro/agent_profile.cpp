/*
 * Writes, owns and removes the JSON profile that describes one agent to Kiro.
 * write_kiro_agent_profile creates the agents folder if needed, writes the text from
 * kiro_agent_profile_text and returns a KiroProfileFile, whose destructor deletes the file. The
 * caller must therefore hold that object for as long as the profile is needed.
 * remove_leftover_agent_profiles works from agent ids alone, for files whose owner never deleted
 * them.
 */
#include "kiro/agent_profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>

#include "models/role_tools.h"
#include "platform/owned_fd.h"
#include "platform/path_lookup.h"
#include "platform/process_pipe.h"
#include "platform/random.h"
#include "json/compact.h"

namespace movane::kiro {
namespace {

using platform::system_error_text;

// Creates each missing folder of the path with mode 0700; existing ones stay as they are.
Status make_private_dirs(const std::string& path) {
  // Cuts the path at each slash and at its end: "/a/b" tries "/a", then "/a/b". Starting at 1
  // skips the leading slash, which would give an empty prefix.
  for (std::size_t i = 1; i <= path.size(); ++i) {
    if (i != path.size() && path[i] != '/') continue;
    std::string prefix = path.substr(0, i);
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return fail(system_error_text(errno));
  }
  // mkdir reports EEXIST for a plain file too, so the full path still has to be shown to be a
  // folder.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(system_error_text(errno));
  if (!S_ISDIR(st.st_mode)) return fail(system_error_text(ENOTDIR));
  return {};
}

Status write_fully(int fd, const std::string& text) {
  std::size_t done = 0;
  // A write may take only part of the text or be interrupted by a signal, so the loop goes on from
  // `done`.
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(system_error_text(errno));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

// An empty path means there is nothing to delete. A plain string move does not promise to empty
// its source, so exchange does it and only one object deletes the file.
KiroProfileFile::KiroProfileFile(KiroProfileFile&& other) noexcept
    : name_(std::move(other.name_)), path_(std::exchange(other.path_, std::string())) {}

KiroProfileFile& KiroProfileFile::operator=(KiroProfileFile&& other) noexcept {
  // Without this test, assigning an object to itself would delete the file it owns.
  if (this != &other) {
    if (!path_.empty()) ::unlink(path_.c_str());
    name_ = std::move(other.name_);
    path_ = std::exchange(other.path_, std::string());
  }
  return *this;
}

KiroProfileFile::~KiroProfileFile() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

Result<std::string> kiro_home_directory() {
  // An empty value would put the profile relative to whatever directory we run in.
  if (auto kiro_home = platform::env_var("KIRO_HOME"); kiro_home && !kiro_home->empty()) return *kiro_home;
  if (auto home = platform::home_directory()) return platform::join_path(*home, ".kiro");
  return fail("Kiro home directory is unavailable");
}

std::string kiro_agent_profile_text(const std::string& agent_id, const std::string& endpoint_url,
                                    const std::string& role) {
  nlohmann::json endpoint_tools = nlohmann::json::array();
  for (const auto& name : models::role_tool_names(role)) endpoint_tools.push_back("@tarvix/" + name);
  // The endpoint's tools are both listed and allowed by the rule below; a non-leader's read,
  // write, shell and web are only listed.
  nlohmann::json tools = endpoint_tools;
  if (role != "leader") {
    for (const char* own : {"read", "write", "shell", "web"}) tools.push_back(own);
  }
  // Keys are written in byte order, which is the profile's declared order.
  nlohmann::json profile = {
      {"description", "Movane project agent"},
      {"includeMcpJson", true},
      {"includePowers", true},
      {"mcpServers", {{"tarvix", {{"type", "http"}, {"url", endpoint_url}}}}},
      {"name", "movane-" + agent_id},
      {"permissions",
       {{"rules", nlohmann::json::array({{{"capability", "mcp"}, {"effect", "allow"}, {"match", endpoint_tools}}})}}},
      {"tools", tools},
  };
  return json::compact_text(profile);
}

Result<KiroProfileFile> write_kiro_agent_profile(const std::string& agent_id, const std::string& endpoint_url,
                                                 const std::string& role) {
  std::string home = TRY(kiro_home_directory());
  std::string dir = platform::join_path(home, "agents");
  auto made = make_private_dirs(dir);
  if (!made.ok()) return fail("Could not create Kiro agent profile: " + made.error());
  std::string name = "movane-" + agent_id;
  std::string path = platform::join_path(dir, name + ".json");
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  // Returns before the cleanup below, so a file that already existed is not deleted.
  if (fd < 0) return fail(system_error_text(errno));
  platform::PipeEnd file(fd);
  auto written = write_fully(fd, kiro_agent_profile_text(agent_id, endpoint_url, role));
  // release gives up ownership first, so `file` does not close the descriptor again. A failed
  // close counts as a failed write, since some errors show up only then.
  if (written.ok() && ::close(file.release()) != 0) written = fail(system_error_text(errno));
  if (!written.ok()) {
    ::unlink(path.c_str());
    return std::move(written).take_error();
  }
  return KiroProfileFile(std::move(name), std::move(path));
}

// Does what it can and reports nothing. Pass only ids of agents that are not running, since a
// matching file is deleted even if still in use.
void remove_leftover_agent_profiles(const std::vector<std::string>& agent_ids) {
  auto home = kiro_home_directory();
  if (!home.ok()) return;
  std::string dir = platform::join_path(*home, "agents");
  platform::OwnedFd agents(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!agents) return;
  for (const auto& id : agent_ids) {
    if (!platform::is_uuid_text(id)) continue;
    std::string name = "movane-" + id + ".json";
    struct stat st {};
    // Both the check and the deletion go through the opened folder, so they stay in the same one
    // even if its path is renamed meanwhile.
    if (::fstatat(agents.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
      ::unlinkat(agents.get(), name.c_str(), 0);
  }
}

}  // namespace movane::kiro
