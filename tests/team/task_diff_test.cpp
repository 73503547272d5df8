#include "team/task_diff.h"

#include <gtest/gtest.h>

#include "platform/unicode.h"
#include "platform/unicode.h"
#include "store/store.h"
#include "team/git_fixture.h"
#include "team/git_runner.h"

namespace movane::team {
namespace {

using testing::sh;

class TaskDiff : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::init_repo(repo.path());
    ASSERT_TRUE(store::update_store([&](store::Database& db) -> Status {
                  db.projects.push_back({id, "d", repo.path().string()});
                  auto& b = store::board_entry_or_default(db.boards, id);
                  b.agents = {agent("a1", "T-1", "big"), agent("a2", "T-1", "small"), agent("a3", "T-2", "big"),
                              agent("a4", "T-2", std::nullopt)};
                  return {};
                }).ok());
  }
  static store::Agent agent(std::string id, std::string task, std::optional<std::string> branch) {
    store::Agent a;
    a.id = std::move(id);
    a.task_id = std::move(task);
    a.branch = std::move(branch);
    return a;
  }
  // Commits `text` as big.txt on branch `big`, replacing the previous commit there.
  void commit_on_big(const std::string& text) {
    sh(repo.path(), "git checkout -q -B big main");
    testing::write_file(repo.path() / "big.txt", text);
    sh(repo.path(), "git add big.txt && git commit -qm big && git checkout -q main");
  }
  std::size_t raw_diff_length() {
    return platform::utf8_length(*run_git(repo.path(), {"diff", "--no-ext-diff", "HEAD...big", "--"}));
  }
  std::string id = "p-diff";
  testing::TempDir repo;
};

TEST_F(TaskDiff, CutAt64000CharactersWithItsNote) {
  const std::string note = "\n[Diff truncated; inspect remaining changes in Git before merging.]";
  std::string line;
  for (int i = 0; i < 60; ++i) line += "\u00e9";
  std::string text;
  for (int i = 0; i < 1000; ++i) text += line + "\n";
  commit_on_big(text);
  std::size_t length = raw_diff_length();
  ASSERT_LT(length, 64000u);
  // Lengthen the last line until the diff is exactly 64000 characters.
  text.pop_back();
  text += std::string(64000 - length, 'x') + "\n";
  commit_on_big(text);
  ASSERT_EQ(raw_diff_length(), 64000u);
  sh(repo.path(), "git branch small big");  // the later agent of T-1 diffs `small`
  auto whole = diff_task_branch(id, "T-1");
  ASSERT_TRUE(whole.ok()) << whole.error();
  EXPECT_EQ(platform::utf8_length(*whole), 64000u);
  EXPECT_FALSE(whole->ends_with(note));

  commit_on_big(text + "x");
  auto same = diff_task_branch(id, "T-1");
  ASSERT_TRUE(same.ok()) << same.error();
  EXPECT_TRUE(*same == *whole) << "the later agent's branch, `small`, did not change";
  sh(repo.path(), "git branch -f small big");
  std::string longer = *diff_task_branch(id, "T-1");
  ASSERT_TRUE(longer.ends_with(note)) << longer.size();
  std::string kept = longer.substr(0, longer.size() - note.size());
  EXPECT_EQ(platform::utf8_length(kept), 64000u);
  EXPECT_TRUE(platform::is_valid_utf8(kept));
}

TEST_F(TaskDiff, Refusals) {
  EXPECT_EQ(diff_task_branch(id, "T-2").error(), "Worker has no branch");
  EXPECT_EQ(diff_task_branch(id, "T-3").error(), "No worker for this task");
  EXPECT_EQ(diff_task_branch("nope", "T-1").error(), "Project not found. Open its folder again.");
  EXPECT_NE(diff_task_branch(id, "T-1").error().find("fatal:"), std::string::npos)
      << diff_task_branch(id, "T-1").error();
}

}  // namespace
}  // namespace movane::team
