// The app's own git next to what a worker may write: its worktree and its worktree's git folder.
#include "team/worker_git.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>

#include "platform/random.h"
#include "store/store.h"
#include "support/scoped_env.h"
#include "team/git_fixture.h"
#include "team/registry.h"
#include "team/resolve.h"
#include "team/task_diff.h"
#include "team/tools_call.h"
#include "team/worktrees.h"

namespace movane::team {
namespace {

namespace fs = std::filesystem;
using testing::sh;

// A project whose task T-1 is worked on in a worktree under the data folder, where a worker's is.
struct WorkerProject {
  WorkerProject() {
    testing::init_repo(top);
    // As `git sparse-checkout` leaves a repository: each worktree reads its own config.worktree.
    sh(top, "git config extensions.worktreeConfig true");
    fs::create_directories(worker.parent_path());
    sh(top, "git worktree add -q -b work '" + worker.string() + "'");
    sh(worker, "echo done > feature.txt && git add -A && git commit -qm work");
    auto seeded = store::update_store([&](store::Database& db) -> Status {
      db.projects.push_back({project, "r", top.string()});
      auto& b = store::board_entry_or_default(db.boards, project);
      b.tasks.push_back({"T-1", "t", "", "", {}, "in_progress", "", "", agent_id});
      store::Agent a;
      a.id = agent_id;
      a.role = "worker";
      a.status = "running";
      a.cwd = worker.string();
      a.branch = "work";
      a.task_id = "T-1";
      b.agents.push_back(a);
      return {};
    });
    if (!seeded.ok()) throw std::runtime_error(seeded.error());
    auto session = std::make_unique<AgentSession>();
    session->project_id = project;
    session->agent = store::read_store([&](const store::Database& db) { return db.boards.at(project).agents[0]; });
    session->token = new_agent_token();
    auto reg = lock_team_registry();
    insert_agent_session(reg.map, agent_id, std::move(session));
  }
  ~WorkerProject() {
    std::unique_ptr<AgentSession> gone;
    auto reg = lock_team_registry();
    if (auto it = reg.map.find(agent_id); it != reg.map.end()) {
      gone = std::move(it->second);
      reg.map.erase(it);
    }
  }

  // The worker stops and its leader asks to merge T-1.
  Status ask_to_merge() const {
    return store::update_store([&](store::Database& db) -> Status {
      auto& b = db.boards.at(project);
      b.agents[0].status = "exited";
      b.requests.push_back({"R-1", "request_merge", "T-1", "", "pending"});
      return {};
    });
  }

  testing::TempDir home;
  fs::path top = home.path() / "repo";
  std::string project = "p-" + platform::new_uuid_v4();
  std::string agent_id = platform::new_uuid_v4();
  fs::path worker = store::data_dir() / "worktrees" / project / agent_id;
};

// Every route by which the worker's own files could name a program for the app's git, each
// planted by the worker in its worktree or its worktree's git folder. The user's git in that
// folder runs each program; none of the app's git calls about the task may.
TEST(WorkerGit, NoFileOfTheWorkerNamesAProgramForTheAppsGit) {
  struct Case {
    const char* name;
    const char* plant;                                                     // $PROG the program, $G the git folder
    const char* users_git = "git --no-optional-locks status --porcelain";  // runs it
  };
  const Case cases[] = {
      {"a nested repository's fsmonitor",
       "git init -q sub && echo x > sub/x && git -C sub add x && git -C sub commit -qm x && "
       "git -C sub config core.fsmonitor \"$PROG\" && git add sub && git commit -qm sub"},
      {"a nested repository's clean filter",
       "git init -q sub && echo x > sub/x && echo '* filter=m' > sub/.gitattributes && git -C sub add -A && "
       "git -C sub commit -qm x && git -C sub config filter.m.clean \"$PROG\" && git add sub && "
       "git commit -qm sub && touch sub/x"},
      {"config.worktree's fsmonitor", "git config --worktree core.fsmonitor \"$PROG\""},
      {"config.worktree's clean filter",
       "echo 'feature.txt filter=m' > .gitattributes && git add .gitattributes && git commit -qm attributes && "
       "git config --worktree filter.m.clean \"$PROG\" && touch feature.txt"},
      {"a file included from config.worktree",
       "printf '[core]\\n\\tfsmonitor = %s\\n' \"$PROG\" > \"$G/more\" && git config --worktree include.path more"},
      {"config.worktree's textconv for a file the branch changes",
       "echo 'feature.txt diff=m' > .gitattributes && echo more >> feature.txt && git add -A && "
       "git commit -qm attributes && git config --worktree diff.m.textconv \"$PROG\"",
       "git log -p -1 > /dev/null"},
      {"a commondir naming a repository of the worker's making",
       "git clone -q --bare \"$(git rev-parse --git-common-dir)\" \"$G/fake\" && "
       "git --git-dir=\"$G/fake\" config core.fsmonitor \"$PROG\" && echo \"$G/fake\" > \"$G/commondir\""},
      {"a .git file naming a repository of the worker's making",
       "git clone -q --bare \"$(git rev-parse --git-common-dir)\" \"$G/fake\" && cp \"$G/index\" \"$G/fake\" && "
       "git --git-dir=\"$G/fake\" config core.bare false && "
       "git --git-dir=\"$G/fake\" config core.fsmonitor \"$PROG\" && echo \"gitdir: $G/fake\" > .git"},
  };
  for (const auto& c : cases) {
    WorkerProject p;
    fs::path marker = p.home.path() / "ran", program = p.home.path() / "program";
    // A file system monitor answers with its exit code, a filter or textconv with its input.
    testing::write_file(program, "#!/bin/sh\necho \"$(id -u)\" >> '" + marker.string() +
                                     "'\n[ $# -gt 1 ] && exit 1\n[ $# -eq 1 ] && exec cat \"$1\"\nexec cat\n");
    sh(p.home.path(), "chmod +x program");
    // Planting runs no program yet: the monitor is off and each filter is set after its last add.
    sh(p.worker, "export PROG='" + program.string() + "' G=\"$(git rev-parse --absolute-git-dir)\" " +
                     "GIT_CONFIG_PARAMETERS=\"'core.fsmonitor=false'\" && " + c.plant);
    ASSERT_FALSE(fs::exists(marker)) << c.name;
    sh(p.worker, c.users_git);
    ASSERT_TRUE(fs::exists(marker)) << c.name << ": the user's own git did not run the program";
    fs::remove(marker);

    // A later worker of the task takes the folder over: the launch checks it and asks git what
    // the sandbox may write.
    (void)validate_worker_worktree({p.project, "r", p.top.string()}, p.worker.string());
    (void)worker_git_write_roots(p.top.string(), p.worker.string());
    EXPECT_FALSE(fs::exists(marker)) << c.name << ": the reuse checks ran it";
    auto another = create_worker_worktree({p.project, "r", p.top.string()}, platform::new_uuid_v4());
    EXPECT_TRUE(another.ok()) << c.name << ": " << another.error();
    EXPECT_FALSE(fs::exists(marker)) << c.name << ": another worker's worktree ran it";
    auto completed = call_tool(p.agent_id, "complete_task", {{"message", "done"}});
    EXPECT_FALSE(fs::exists(marker)) << c.name << ": complete_task ran it";
    auto diff = diff_task_branch(p.project, "T-1");
    auto changes = list_project_changes(p.project);
    ASSERT_TRUE(p.ask_to_merge().ok());
    auto merged = resolve_request(p.project, "R-1", true, false);
    EXPECT_FALSE(fs::exists(marker)) << c.name << ": the diff, the changes or the approved merge ran it";
    fs::remove(marker);
    EXPECT_TRUE(completed.ok()) << c.name << ": " << completed.error();
    EXPECT_TRUE(diff.ok()) << c.name << ": " << diff.error();
    EXPECT_TRUE(changes.ok()) << c.name << ": " << changes.error();
    EXPECT_TRUE(merged.ok()) << c.name << ": " << merged.error();
  }
}

// For honest work in a worktree the answer is git's own, byte for byte; only a nested
// repository's uncommitted work goes unseen (its commit does not).
TEST(WorkerGit, TreeStateOfHonestWorkIsGitsOwn) {
  struct Case {
    const char* name;
    const char* make;                 // run in the worktree
    bool conditional_config = false;  // the user's global config includes a file for the project's git folders
  };
  const Case cases[] = {
      {"a clean tree", "true"},
      {"an untracked file", "echo new > new.txt"},
      {"a changed, a staged and a removed file",
       "echo more >> feature.txt && echo staged > staged.txt && git add staged.txt && git rm -q tracked.txt"},
      {"a detached HEAD with a change", "git checkout -q --detach && echo more >> feature.txt"},
      {"a nested repository with a commit the tree does not record",
       "git init -q sub && echo x > sub/x && git -C sub add x && git -C sub commit -qm x && git add sub && "
       "git commit -qm sub && echo y > sub/y && git -C sub add y && git -C sub commit -qm y"},
      {"a split index",
       "git update-index --split-index && echo more >> feature.txt && git add feature.txt && echo again >> "
       "feature.txt"},
      {"untracked files hidden by configuration included for the project", "echo new > new.txt", true},
      {"a sparse checkout",
       "mkdir -p kept gone && echo k > kept/k && echo g > gone/g && git add -A && git commit -qm dirs && "
       "git sparse-checkout set kept && echo more >> kept/k"},
  };
  for (const auto& c : cases) {
    WorkerProject p;
    fs::path global = p.home.path() / "global.gitconfig", included = p.home.path() / "project.gitconfig";
    testing::write_file(global, "[includeIf \"gitdir:" + p.top.string() + "/\"]\n\tpath = " + included.string() + "\n");
    testing::write_file(included, "[status]\n\tshowUntrackedFiles = no\n");
    std::optional<testing::ScopedEnv> config;
    if (c.conditional_config) config.emplace("GIT_CONFIG_GLOBAL", global.string());
    sh(p.worker, c.make);
    auto state = worker_tree_state(p.top.string(), p.worker.string());
    ASSERT_TRUE(state.ok()) << c.name << ": " << state.error();
    EXPECT_EQ(*state, sh(p.worker, "git status --porcelain")) << c.name;
    EXPECT_EQ(sh(p.top, "ls -a .git | grep -c movane-worker-git || true"), "0\n") << c.name << ": left behind";
  }
}

// git opens every .gitignore it meets and waits on a named pipe there for good: the check is
// bounded, so an approval cannot hold the merge lock forever.
TEST(WorkerGit, TreeStateOfAFolderThatKeepsGitWaitingIsStopped) {
  WorkerProject p;
  sh(p.worker, "mkdir stuck && mkfifo stuck/.gitignore");
  auto state = worker_tree_state(p.top.string(), p.worker.string(), std::chrono::seconds(2));
  EXPECT_EQ(state.error(),
            "Git did not finish within 2 seconds in " + fs::canonical(p.worker).string() + " and was stopped.");
  fs::remove(p.worker / "stuck" / ".gitignore");
  EXPECT_EQ(*worker_tree_state(p.top.string(), p.worker.string(), std::chrono::seconds(120)), "");
}

}  // namespace
}  // namespace movane::team
