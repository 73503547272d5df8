#include "team/resolve.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "store/store.h"
#include "team/git_fixture.h"

namespace movane::team {
namespace {

// Live workers exist only within one run of the application, so this is checked in process.
TEST(Resolve, LiveWorkerBlocksTheMergeButNotARejection) {
  testing::TempDir repo;
  testing::init_repo(repo.path());
  ASSERT_TRUE(store::update_store([&](store::Database& db) -> Status {
                db.projects.push_back({"p-resolve", "r", repo.path().string()});
                auto& b = store::board_entry_or_default(db.boards, "p-resolve");
                for (const char* status : {"running", "starting"}) {
                  std::string n = std::to_string(b.tasks.size() + 1);
                  b.tasks.push_back({"T-" + n, "t", "", "", {}, "review", "", "", "a" + n});
                  store::Agent a;
                  a.id = "a" + n;
                  a.role = "worker";
                  a.status = status;
                  a.cwd = repo.path().string();
                  a.branch = "main";
                  b.agents.push_back(a);
                  b.requests.push_back({"R-" + n, "request_merge", "T-" + n, "", "pending"});
                }
                return {};
              }).ok());
  for (const char* id : {"R-1", "R-2"})
    EXPECT_EQ(resolve_request("p-resolve", id, true, false).error(),
              "Stop the worker before merging so the reviewed branch cannot change.");
  ASSERT_TRUE(resolve_request("p-resolve", "R-1", false, false).ok());
  auto board = store::read_store([](const store::Database& db) { return db.boards.at("p-resolve"); });
  EXPECT_EQ(board.requests[0].status, "rejected");
  EXPECT_EQ(board.tasks[0].status, "review");
  EXPECT_EQ(board.events, (std::vector<std::string>{"Rejected: request_merge T-1"}));
  EXPECT_EQ(resolve_request("p-resolve", "R-1", false, false).error(), "Request is no longer pending");
}

// A project whose exited worker a1, on branch `work` in `worker`, asks to merge task T-1.
Status add_merge_request(const std::string& project, const std::filesystem::path& top,
                         const std::filesystem::path& worker) {
  return store::update_store([&](store::Database& db) -> Status {
    db.projects.push_back({project, "r", top.string()});
    auto& b = store::board_entry_or_default(db.boards, project);
    b.tasks.push_back({"T-1", "t", "", "", {}, "review", "", "", "a1"});
    store::Agent a;
    a.id = "a1";
    a.role = "worker";
    a.status = "exited";
    a.cwd = worker.string();
    a.branch = "work";
    b.agents.push_back(a);
    b.requests.push_back({"R-1", "request_merge", "T-1", "", "pending"});
    return {};
  });
}

// The hooks a merge runs, each writing its name and version to one log outside the repository.
const char* const kMergeHooks[] = {"pre-merge-commit", "prepare-commit-msg", "commit-msg", "post-merge"};

std::string hook_script(const std::string& version, const std::string& name, const std::filesystem::path& log) {
  return "#!/bin/sh\necho '" + version + " " + name + "' >> '" + log.string() + "'\n";
}

// With core.hooksPath on a tracked folder the branch's changed hooks arrive with the merge
// itself: the approved merge runs the hooks as they were before it, and never the new ones.
TEST(Resolve, MergeRunsTheHooksAsTheyWereBeforeIt) {
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    const char* hooks_path;  // core.hooksPath; empty for the repository's own folder
    const char* scripts;     // where the hook scripts are, from the top of the working tree
    bool husky;              // stubs in an ignored "_" folder that run the scripts beside it
  };
  const Case cases[] = {
      {"a relative tracked folder", ".githooks", ".githooks", false},
      {"an absolute path to a tracked folder", "{top}/tools/hooks", "tools/hooks", false},
      {"husky's ignored stubs beside tracked scripts", ".husky/_", ".husky", true},
      {"the repository's own hooks folder", "", ".git/hooks", false},
  };
  int n = 0;
  for (const auto& c : cases) {
    testing::TempDir home;
    fs::path top = home.path() / "repo", worker = home.path() / "worker", log = home.path() / "hooks.log";
    testing::init_repo(top);
    fs::path scripts = top / c.scripts;
    fs::create_directories(scripts);
    for (const char* hook : kMergeHooks) testing::write_file(scripts / hook, hook_script("old", hook, log));
    std::string hooks_path = c.hooks_path;
    if (auto at = hooks_path.find("{top}"); at != std::string::npos) hooks_path.replace(at, 5, top.string());
    if (c.husky) {
      fs::create_directories(scripts / "_");
      testing::write_file(scripts / "_" / ".gitignore", "*\n");
      testing::write_file(scripts / "_" / "h",
                          "#!/bin/sh\nn=$(basename \"$0\")\ns=$(dirname \"$(dirname \"$0\")\")/$n\n"
                          "[ ! -f \"$s\" ] && exit 0\nsh -e \"$s\" \"$@\"\n");
      for (const char* hook : kMergeHooks)
        testing::write_file(scripts / "_" / hook, "#!/bin/sh\n. \"$(dirname \"$0\")/h\"\n");
    }
    testing::sh(top, "chmod -R +x '" + scripts.string() + "'");
    if (!hooks_path.empty()) testing::sh(top, "git config core.hooksPath '" + hooks_path + "'");
    testing::sh(top, "git add -A && git -c core.hooksPath=/dev/null commit -q --allow-empty -m hooks");
    // The worker's branch rewrites every hook script, tracked ones in their folder.
    testing::sh(top, "git worktree add -q -b work '" + worker.string() + "'");
    bool tracked = std::string(c.scripts) != ".git/hooks";
    for (const char* hook : kMergeHooks)
      if (tracked) testing::write_file(worker / c.scripts / hook, hook_script("new", hook, log));
    testing::write_file(worker / "feature.txt", "done\n");
    testing::sh(worker, "git add -A && git -c core.hooksPath=/dev/null commit -qm work");

    std::string project = "p-hooks-" + std::to_string(++n);
    ASSERT_TRUE(add_merge_request(project, top, worker).ok());
    auto merged = resolve_request(project, "R-1", true, false);
    ASSERT_TRUE(merged.ok()) << c.name << ": " << merged.error();

    std::string ran;
    for (const char* hook : kMergeHooks) ran += std::string("old ") + hook + "\n";
    EXPECT_EQ(testing::read_file(log), ran) << c.name;
    EXPECT_EQ(testing::sh(top, "git log -1 --format=%P | wc -w"), "2\n") << c.name << ": no merge commit";
    if (tracked) {
      EXPECT_EQ(testing::read_file(scripts / "post-merge"), hook_script("new", "post-merge", log))
          << c.name << ": the branch's hooks are merged all the same";
    }
    fs::path copies = store::data_dir() / "git-hooks";
    EXPECT_TRUE(!fs::exists(copies) || fs::is_empty(copies)) << c.name << ": the copy is left behind";
  }
}

// A tmpfs mounted noexec over a folder for the life of the value, where the test may mount.
struct NoexecMount {
  explicit NoexecMount(const std::filesystem::path& dir) : dir(dir) {
    std::filesystem::create_directories(dir);
    mounted = ::geteuid() == 0 && ::mount("tmpfs", dir.c_str(), "tmpfs", MS_NOEXEC, "size=16m") == 0;
  }
  ~NoexecMount() {
    if (mounted) ::umount2(dir.c_str(), MNT_DETACH);
  }
  std::filesystem::path dir;
  bool mounted = false;
};

// git skips a hook it may not execute with a hint only: a copy of the hooks on a data folder
// mounted noexec would merge without them. Where the repository's git folder may hold programs
// the copy goes there; where it may not either, the merge is refused and nothing is merged.
TEST(Resolve, MergeHooksRunOrTheMergeIsRefusedOnANoexecDataFolder) {
  namespace fs = std::filesystem;
  NoexecMount data_hooks(store::data_dir() / "git-hooks");
  if (!data_hooks.mounted) GTEST_SKIP() << "needs root to mount a tmpfs noexec";
  int n = 0;
  for (bool git_folder_noexec : {false, true}) {
    testing::TempDir home;
    fs::path top = home.path() / "repo", worker = home.path() / "worker", log = home.path() / "hooks.log";
    std::optional<NoexecMount> repo_mount;
    if (git_folder_noexec) {
      repo_mount.emplace(home.path() / "noexec");
      ASSERT_TRUE(repo_mount->mounted);
      top = repo_mount->dir / "repo";
    }
    testing::init_repo(top);
    for (const char* hook : kMergeHooks)
      testing::write_file(top / ".git" / "hooks" / hook, hook_script("old", hook, log));
    testing::sh(top, "chmod +x .git/hooks/*");
    testing::sh(top, "git worktree add -q -b work '" + worker.string() + "'");
    testing::sh(worker, "echo done > feature.txt && git add -A && git -c core.hooksPath=/dev/null commit -qm work");
    std::string head = testing::sh(top, "git rev-parse HEAD");

    std::string project = "p-noexec-" + std::to_string(++n);
    ASSERT_TRUE(add_merge_request(project, top, worker).ok());
    auto merged = resolve_request(project, "R-1", true, false);
    if (!git_folder_noexec) {
      ASSERT_TRUE(merged.ok()) << merged.error();
      std::string ran;
      for (const char* hook : kMergeHooks) ran += std::string("old ") + hook + "\n";
      EXPECT_EQ(fs::exists(log) ? testing::read_file(log) : "", ran) << "the hooks were skipped";
      EXPECT_EQ(testing::sh(top, "ls -a .git | grep -c movane-hooks || true"), "0\n") << "the copy is left behind";
    } else {
      fs::path common = fs::canonical(top / ".git");
      EXPECT_EQ(merged.error(), "Cannot set the Git hooks in " + (common / "hooks").string() +
                                    " aside before the merge: neither " + (store::data_dir() / "git-hooks").string() +
                                    " nor " + common.string() +
                                    " may hold programs (the file system is mounted noexec), so Git would skip the "
                                    "hooks. Merge the branch in Git yourself.");
      EXPECT_EQ(testing::sh(top, "git rev-parse HEAD"), head) << "merged without the hooks";
      EXPECT_FALSE(fs::exists(log));
      auto board = store::read_store([&](const store::Database& db) { return db.boards.at(project); });
      EXPECT_EQ(board.requests[0].status, "pending");
    }
    EXPECT_TRUE(fs::is_empty(data_hooks.dir));
  }
}

// The worker may write its worktree's git folder: a `commondir` there naming a copy of the
// repository whose config runs a program on every status must not make the approval run it.
TEST(Resolve, WorkerGitFolderCannotSwapTheRepositoryTheChecksRead) {
  namespace fs = std::filesystem;
  testing::TempDir home;
  fs::path top = home.path() / "repo", log = home.path() / "fsmonitor.log";
  testing::init_repo(top);
  fs::path worker = store::data_dir() / "worktrees" / "p-commondir" / "a1";
  fs::create_directories(worker.parent_path());
  testing::sh(top, "git worktree add -q -b work '" + worker.string() + "'");
  testing::sh(worker, "echo done > feature.txt && git add -A && git commit -qm work");
  fs::path own = top / ".git" / "worktrees" / "a1";
  ASSERT_TRUE(fs::is_directory(own));
  testing::sh(own, "cp -r '" + (top / ".git").string() +
                       "' ../../../fake && mv ../../../fake fake && printf '#!/bin/sh\\necho ran >> " + log.string() +
                       "\\nexit 1\\n' > fake/monitor && chmod +x fake/monitor && git --git-dir=fake config "
                       "core.fsmonitor \"$PWD/fake/monitor\" && echo \"$PWD/fake\" > commondir");
  testing::sh(worker, "git status --porcelain");  // what the swap did to the worker's own git
  ASSERT_TRUE(fs::exists(log)) << "the swapped repository's program did not run";
  fs::remove(log);

  ASSERT_TRUE(add_merge_request("p-commondir", top, worker).ok());
  auto merged = resolve_request("p-commondir", "R-1", true, false);
  EXPECT_TRUE(merged.ok()) << merged.error();
  EXPECT_FALSE(fs::exists(log)) << "the approval ran the worker's program";
}

}  // namespace
}  // namespace movane::team
