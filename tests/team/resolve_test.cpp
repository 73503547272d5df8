#include "team/resolve.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace movane::team
