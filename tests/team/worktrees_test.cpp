/*
 * Runs the worktree and git-runner functions against real repositories in temporary folders, and
 * compares their results with what git itself prints through the shell. One environment, set up
 * before the first test, prepares a private git home for the whole process. A test typically
 * builds a repository, brings it into some state, hands its project value to the function under
 * test and then checks the folder, the branch or the exact error text. Worktrees land under the
 * shared data directory, so random project and agent ids keep the tests apart.
 */
#include "team/worktrees.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "platform/random.h"
#include "platform/unicode.h"
#include "store/store.h"
#include "team/git_fixture.h"
#include "team/git_runner.h"

namespace movane::team {
namespace {

namespace fs = std::filesystem;
using testing::init_repo;
using testing::sh;

// googletest runs SetUp once, before any test. The folder is a member rather than a local of
// SetUp, so it lasts as long as the environment does.
class GitHome : public ::testing::Environment {
 public:
  void SetUp() override {
    testing::use_private_git_home(home.path());
    ASSERT_TRUE(store::publish_team_endpoint_port(47123).ok());
  }
  testing::TempDir home;
};
// Registration happens during static initialization, ahead of RUN_ALL_TESTS. googletest takes
// ownership of the object, so nothing here may delete it.
auto* const git_home = ::testing::AddGlobalTestEnvironment(new GitHome);

struct Repo {
  // Members are initialized before the constructor body runs, so the folder exists here although
  // it is declared last.
  Repo() { init_repo(dir.path()); }
  // The project id becomes a folder name under the data directory's worktrees, so two repositories
  // in one run need different ids.
  store::Project project() const { return {"p-" + id, "proj", dir.path().string()}; }
  std::string id = platform::new_uuid_v4().substr(0, 8);
  testing::TempDir dir;
};

TEST(RunGit, OutputAndErrors) {
  Repo repo;
  EXPECT_EQ(*run_git(repo.dir.path(), {"rev-parse", "--abbrev-ref", "HEAD"}), "main\n");
  // A long error is cut to 4000 characters, not bytes.
  std::vector<std::string> args = {"checkout", "--"};
  // No such files exist, so git writes an error line for each name. The first line's checked start
  // and its eight accented letters already make 26 characters, so 300 lines pass 7800, well over
  // the limit. Each accented letter takes two bytes, so a cut at 4000 bytes would leave fewer than
  // 4000 characters.
  for (int i = 0; i < 300; ++i) args.push_back(std::to_string(i) + "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9");
  auto refused = run_git(repo.dir.path(), args);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(platform::utf8_length(refused.error()), 4000u);
  // The beginning of the text is what survives the cut: rfind with position 0 only matches at the
  // start.
  EXPECT_EQ(refused.error().rfind("error: pathspec '0", 0), 0u) << refused.error().substr(0, 100);
  // A failure with nothing on standard error is an empty text.
  sh(repo.dir.path(), "echo changed > tracked.txt");
  // With --quiet, git reports a difference by its exit status alone, so the failure has to come
  // from the status and not from any text.
  auto quiet = run_git(repo.dir.path(), {"diff", "--quiet"});
  ASSERT_FALSE(quiet.ok());
  EXPECT_EQ(quiet.error(), "");
}

TEST(RunGit, UnavailableGit) {
  Repo repo;
  // Copied into a string because setenv may invalidate the pointer getenv returned. The value is
  // put back before the checks, since later tests need git too.
  std::string path = ::getenv("PATH");
  testing::TempDir empty;
  ::setenv("PATH", empty.path().c_str(), 1);
  auto r = run_git("/", {"--version"});
  auto made = create_worker_worktree(repo.project(), platform::new_uuid_v4());
  ::setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(r.error(), "Git is unavailable: No such file or directory");
  // This repository does have a commit; a git that cannot be started still ends in the
  // missing-commit text here.
  EXPECT_EQ(made.error(), no_commit_error());
}

TEST(Worktrees, DirtyTreeSnapshotCarriesUncommittedWork) {
  Repo repo;
  fs::path d = repo.dir.path();
  // The ignore file is committed first, so it is not itself part of the uncommitted work below.
  sh(d, "echo ignored.txt > .gitignore && git add .gitignore && git commit -qm ignore");
  // One file for each case: tracked and modified but not staged, new and staged, new and
  // untracked, and ignored.
  sh(d,
     "echo two > tracked.txt && echo staged > staged.txt && git add staged.txt && echo new > untracked.txt && "
     "echo secret > ignored.txt");
  std::string head = sh(d, "git rev-parse HEAD");
  std::string status_before = sh(d, "git status --porcelain");
  // This lists the object id of each index entry. Staging the untracked file in the user's own
  // index, for example, would add an entry and show up in the later comparison.
  std::string index_before = sh(d, "git ls-files --stage");
  std::string agent = platform::new_uuid_v4();

  auto made = create_worker_worktree(repo.project(), agent);
  ASSERT_TRUE(made.ok()) << made.error();
  // The branch carries only the first eight characters of the agent id, while the folder carries
  // the whole id.
  EXPECT_EQ(made->branch, "tarvix/task-" + agent.substr(0, 8));
  EXPECT_EQ(made->folder, (store::data_dir() / "worktrees" / repo.project().id / agent).string());
  fs::path wt = made->folder;
  EXPECT_EQ(testing::read_file(wt / "tracked.txt"), "two\n");
  EXPECT_EQ(testing::read_file(wt / "staged.txt"), "staged\n");
  EXPECT_EQ(testing::read_file(wt / "untracked.txt"), "new\n");
  EXPECT_FALSE(fs::exists(wt / "ignored.txt"));
  // The carried work is already committed in the worktree, so the worker starts with nothing
  // modified or untracked.
  EXPECT_EQ(sh(wt, "git status --porcelain"), "");

  // The user's index, files, HEAD and branches are as they were.
  EXPECT_EQ(sh(d, "git status --porcelain"), status_before);
  EXPECT_EQ(sh(d, "git ls-files --stage"), index_before);
  EXPECT_EQ(sh(d, "git rev-parse HEAD"), head);
  EXPECT_EQ(testing::read_file(d / "tracked.txt"), "two\n");

  // The snapshot: parent HEAD, fixed message and identity, only the worker branch on it.
  EXPECT_EQ(sh(d, "git rev-parse " + made->branch + "^"), head);
  EXPECT_EQ(sh(d, "git log -1 --format='%s|%an|%ae|%cn|%ce' " + made->branch),
            std::string("Movane worker starting snapshot|Movane Snapshot|") + kSnapshotEmail + "|Movane Snapshot|" +
                kSnapshotEmail + "\n");
  EXPECT_EQ(sh(d, "git for-each-ref --format='%(refname)' --points-at " + made->branch),
            "refs/heads/" + made->branch + "\n");
  // Git locks an index through a file of the same name plus .lock, so both names are checked for
  // leftovers.
  EXPECT_FALSE(fs::exists(store::data_dir() / "snapshots" / (agent + ".index")));
  EXPECT_FALSE(fs::exists(store::data_dir() / "snapshots" / (agent + ".index.lock")));
  EXPECT_TRUE(validate_worker_worktree(repo.project(), made->folder).ok());
}

TEST(Worktrees, CleanTreeStartsFromHead) {
  Repo repo;
  std::string agent = platform::new_uuid_v4();
  // With nothing uncommitted, the result is HEAD's own id, without a newline, and no extra commit
  // is made. The worker created next with the same agent id is not hindered by this call.
  auto base = create_start_snapshot(repo.dir.path(), agent);
  ASSERT_TRUE(base.ok()) << base.error();
  EXPECT_EQ(*base + "\n", sh(repo.dir.path(), "git rev-parse HEAD"));
  auto made = create_worker_worktree(repo.project(), agent);
  ASSERT_TRUE(made.ok()) << made.error();
  EXPECT_EQ(sh(repo.dir.path(), "git rev-parse " + made->branch), sh(repo.dir.path(), "git rev-parse HEAD"));
}

TEST(Worktrees, NeedsARepositoryWithACommit) {
  testing::TempDir plain;
  store::Project not_repo{"p-plain", "plain", plain.path().string()};
  // Git searches parent folders for a repository, so this case needs a temporary folder that lies
  // outside any.
  EXPECT_EQ(create_worker_worktree(not_repo, platform::new_uuid_v4()).error(), no_commit_error());
  sh(plain.path(), "git init -q -b main && echo x > f");
  // After init without a commit, main has nothing to point at; the untracked file does not change
  // that.
  EXPECT_EQ(create_worker_worktree(not_repo, platform::new_uuid_v4()).error(), no_commit_error());
}

// A repository of another user: git's own refusal names the cause and the way out, as the
// project's changes already answer, instead of the missing-commit text.
TEST(Worktrees, RepositoryOfAnotherOwnerAnswersGitsText) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the repository to another user";
  Repo repo;
  ASSERT_EQ(::unsetenv("SUDO_UID"), 0);  // git trusts the sudo caller's repositories as root's
  sh(repo.dir.path(), "chown -R 65534:65534 .");
  auto made = create_worker_worktree(repo.project(), platform::new_uuid_v4());
  ASSERT_FALSE(made.ok());
  EXPECT_NE(made.error(), no_commit_error());
  EXPECT_NE(made.error().find("dubious ownership"), std::string::npos) << made.error();
  EXPECT_NE(made.error().find("safe.directory"), std::string::npos) << made.error();
  // The refusal must equal that of a direct git call, so git's text is passed on unaltered.
  EXPECT_EQ(made.error(), run_git(repo.dir.path(), {"status", "--porcelain=v1", "-z"}).error());
}

// An approved merge that stopped on a conflict leaves the branch's hooks in the working tree;
// `worktree add` would run its post-checkout from there, so no worker starts until it is done.
TEST(Worktrees, HalfDoneMergeRefusesAWorkerAndRunsNoHook) {
  Repo repo;
  fs::path d = repo.dir.path();
  testing::TempDir outside;
  fs::path log = outside.path() / "hooks.log";
  // Builds a shell command that writes a hook appending its version to the log. The log has an
  // absolute path outside the repository, so it is the same file from whichever worktree the hook
  // runs, and it never becomes part of a commit.
  auto hook = [&](const std::string& version) {
    return "mkdir -p .githooks && printf '#!/bin/sh\\necho " + version + " >> " + log.string() +
           "\\n' > .githooks/post-checkout && chmod +x .githooks/post-checkout";
  };
  // A relative hooks path is resolved from the working tree, so whichever version of the hook is
  // checked out there is the one that runs.
  sh(d, hook("old") + " && git config core.hooksPath .githooks && git add -A && git commit -qm hooks");
  sh(d, "git checkout -q -b work && " + hook("new") + " && echo theirs > tracked.txt && git commit -qam work");
  // Both branches now change tracked.txt, which forces the conflict. The hook changed on one side
  // only, so the merge puts the new version into the working tree without a conflict.
  sh(d, "git checkout -q main && echo ours > tracked.txt && git commit -qam ours");
  // The helper throws when a command fails, so the exception confirms that the merge stopped.
  // Hooks are turned off for this one command.
  EXPECT_THROW(sh(d, "git -c core.hooksPath=/dev/null merge --no-ff --no-edit work"), std::runtime_error);
  // The checkouts above ran the hook and wrote to the log. Without this removal, its existence
  // would say nothing about the worker creation below.
  sh(d, "rm -f " + log.string());

  auto made = create_worker_worktree(repo.project(), platform::new_uuid_v4());
  EXPECT_FALSE(fs::exists(log)) << testing::read_file(log);
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.error(), merge_in_progress_error());

  sh(d, "git merge --abort");
  made = create_worker_worktree(repo.project(), platform::new_uuid_v4());
  ASSERT_TRUE(made.ok()) << made.error();
  // Exactly one line: creating the worktree ran the hook once, in main's version.
  EXPECT_EQ(testing::read_file(log), "old\n") << "the project's own hook runs as before";
}

TEST(Worktrees, ExistingBranchRefusesAndMakesNoFolder) {
  Repo repo;
  std::string agent = platform::new_uuid_v4();
  // Takes the name the worker's branch would get, which depends on just the first eight characters
  // of the agent id.
  sh(repo.dir.path(), "git branch tarvix/task-" + agent.substr(0, 8));
  auto made = create_worker_worktree(repo.project(), agent);
  ASSERT_FALSE(made.ok());
  EXPECT_NE(made.error().find("already exists"), std::string::npos) << made.error();
  EXPECT_FALSE(fs::exists(store::data_dir() / "worktrees" / repo.project().id / agent));
}

TEST(Worktrees, ReuseTakesTheNewestWorkerWithAFolder) {
  testing::TempDir dirs;
  fs::create_directories(dirs / "old");
  fs::create_directories(dirs / "newer");
  auto agent = [&](std::string id, std::optional<std::string> task, std::string cwd,
                   std::optional<std::string> branch) {
    store::Agent a;
    a.id = std::move(id);
    a.task_id = std::move(task);
    a.cwd = (dirs / cwd).string();
    a.branch = std::move(branch);
    a.status = "exited";
    return a;
  };
  // Later entries count as newer. For T-1, a4 is passed over because it has no branch and a3
  // because its folder was never created, which leaves a2 ahead of a1.
  std::vector<store::Agent> agents = {agent("a1", "T-1", "old", "b1"), agent("a2", "T-1", "newer", "b2"),
                                      agent("a3", "T-1", "gone", "b3"), agent("a4", "T-1", "newer", std::nullopt),
                                      agent("a5", "T-2", "old", "b5")};
  EXPECT_EQ(find_reusable_worker(agents, "T-1")->id, "a2");
  EXPECT_EQ(find_reusable_worker(agents, "T-2")->id, "a5");
  EXPECT_FALSE(find_reusable_worker(agents, "T-3"));
}

TEST(Worktrees, WorkerWritesOnlyItsOwnGitFolderAndWhatACommitAdds) {
  Repo repo;
  std::string agent = platform::new_uuid_v4();
  auto made = create_worker_worktree(repo.project(), agent);
  ASSERT_TRUE(made.ok()) << made.error();
  // The returned roots are resolved paths, so a temporary folder reached through a symlink would
  // otherwise compare unequal.
  fs::path git = fs::canonical(repo.dir.path() / ".git");
  const std::string project_dir = repo.dir.path().string();
  auto roots = worker_git_write_roots(project_dir, made->folder);
  ASSERT_TRUE(roots.ok()) << roots.error();
  // A commit writes objects, moves a ref and appends to a log, besides using the worktree's own
  // folder. The comparison also fixes the order of the list.
  EXPECT_EQ(*roots, (std::vector<std::string>{(git / "worktrees" / agent).string(), (git / "objects").string(),
                                              (git / "refs").string(), (git / "logs").string()}));
  for (const auto& root : *roots) EXPECT_TRUE(fs::is_directory(root)) << root;
  const std::string refused =
      "Worker directory is not a linked worktree of this project. Start a new task in the selected project.";
  // The main working tree's git folder is the whole repository: hooks and config included.
  EXPECT_EQ(worker_git_write_roots(project_dir, project_dir).error(), refused);

  // A worker that repoints its .git file at another worker's git folder, or at another
  // repository, gets neither written.
  auto other = create_worker_worktree(repo.project(), platform::new_uuid_v4());
  ASSERT_TRUE(other.ok()) << other.error();
  Repo elsewhere;
  auto foreign = create_worker_worktree(elsewhere.project(), platform::new_uuid_v4());
  ASSERT_TRUE(foreign.ok()) << foreign.error();
  // The first target belongs to the same repository but another worker, the second to a different
  // repository, so sharing the repository is not enough to be accepted.
  for (const std::string& target : {other->folder, foreign->folder}) {
    std::ifstream in(fs::path(target) / ".git");
    std::string pointer((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The temporary stream closes at the end of this statement, so the new pointer is in the file
    // before the next check reads it.
    std::ofstream(fs::path(made->folder) / ".git", std::ios::trunc) << pointer;
    EXPECT_EQ(worker_git_write_roots(project_dir, made->folder).error(), refused) << pointer;
  }
}

TEST(Worktrees, BelongingChecks) {
  Repo repo;
  auto project = repo.project();
  fs::path root = store::data_dir() / "worktrees" / project.id;
  fs::create_directories(root);
  testing::TempDir outside;
  // The link lies inside the root and leads to the right repository, so only resolving it reveals
  // that the folder is elsewhere.
  fs::create_directory_symlink(repo.dir.path(), root / "link-out");
  EXPECT_EQ(validate_worker_worktree(project, (root / "link-out").string()).error(),
            "Worker directory does not belong to this project's worktrees.");
  EXPECT_EQ(validate_worker_worktree(project, outside.path().string()).error(),
            "Worker directory does not belong to this project's worktrees.");
  // A sibling whose name starts like the root is outside it too.
  fs::create_directories(root.string() + "x/a");
  // With a root ending in p-1234, this path continues as p-1234x/a, which a plain text prefix
  // comparison would accept.
  EXPECT_EQ(validate_worker_worktree(project, root.string() + "x/a").error(),
            "Worker directory does not belong to this project's worktrees.");
  // A clone passes the location check but has its own git folder, so it reaches the second
  // refusal.
  sh(root, "git clone -q '" + repo.dir.path().string() + "' clone");
  EXPECT_EQ(validate_worker_worktree(project, (root / "clone").string()).error(),
            "Worker worktree belongs to a different repository. Start a new task in the selected project.");
  EXPECT_FALSE(validate_worker_worktree(project, (root / "missing").string()).ok());
}

}  // namespace
}  // namespace movane::team
