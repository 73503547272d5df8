/*
 * Starts a Node script as a separate program against the running endpoint and checks the JSON it
 * prints. The test seeds one project with three agents, one per role, passes their ids and tokens
 * to the script in one JSON argument, and compares what each role was offered, answered and
 * refused. Seeding has to come first because the argument carries the tokens. At the end the
 * stored board is read directly, so the created task is confirmed apart from the client's report.
 */
#include <cstdlib>
// The official MCP TypeScript client against the running endpoint, tokens in the query and as bearer.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "team_server/endpoint_support.h"

namespace movane::testing {
namespace {

using nlohmann::json;

// Tries two fixed paths and ignores PATH. An empty string means neither exists, which the test
// turns into a skip or, under CI, a failure.
std::string find_node() {
  for (const char* p : {"/usr/bin/node", "/usr/local/bin/node"})
    if (std::filesystem::exists(p)) return p;
  return "";
}

TEST(McpSdk, InitializePingListAndCall) {
  std::string node = find_node();
  std::string npm_dir = MOVANE_NPM_DIR;
  if (node.empty() || !std::filesystem::exists(npm_dir + "/node_modules/@modelcontextprotocol/sdk")) {
    // CI has run scripts/setup, so a missing peer there is a fault, not a reason to skip.
    if (std::getenv("CI")) FAIL() << "node or the MCP SDK is not installed";
    GTEST_SKIP() << "node or the MCP SDK is not installed (scripts/setup installs them)";
  }
  TempDir folder;
  auto project = seed_project(folder.path() / "proj");
  auto leader = seed_agent(project, "leader", (folder.path() / "proj").string());
  auto worker = seed_agent(project, "worker", (folder.path() / "proj").string(), "T-1");
  auto solo = seed_agent(project, "solo", (folder.path() / "proj").string());
  json config = {{"port", endpoint_port()},
                 {"agents",
                  {{{"id", leader.id}, {"token", leader.token}, {"role", "leader"}, {"auth", "query"}},
                   {{"id", worker.id}, {"token", worker.token}, {"role", "worker"}, {"auth", "bearer"}},
                   {{"id", solo.id}, {"token", solo.token}, {"role", "solo"}, {"auth", "bearer"}}}}};
  auto run = run_program(node, {npm_dir + "/endpoint_client.mjs", config.dump()}, npm_dir);
  ASSERT_TRUE(run.ok) << run.err;
  auto seen = json::parse(run.out);

  const auto& l = seen["leader"];
  // Stops before the lookups below: on a const json, operator[] needs a key that is present. The
  // message reads "failed" only when the check has found it.
  ASSERT_FALSE(l.contains("failed")) << l["failed"];
  EXPECT_EQ(l["server"], json::parse(R"({"name":"movane","version":"0.1.0"})"));
  EXPECT_EQ(l["instructions"].get<std::string>().rfind("Use get_board and get_memory first.", 0), 0u);
  EXPECT_EQ(l["ping"], json::object());
  ASSERT_EQ(l["tools"].size(), 19u);
  EXPECT_EQ(l["tools"][0], "get_memory");
  auto board = json::parse(l["board"]["content"][0]["text"].get<std::string>());
  EXPECT_EQ(board["project"]["id"], project);
  EXPECT_FALSE(l["board"].contains("isError"));
  EXPECT_EQ(l["refused"]["isError"], true);
  EXPECT_EQ(l["refused"]["content"][0]["text"], "title is required (maximum 16000 characters)");
  EXPECT_EQ(json::parse(l["created"]["content"][0]["text"].get<std::string>())["id"], "T-1");
  EXPECT_EQ(l["unknownMethod"]["code"], -32601);

  const auto& w = seen["worker"];
  ASSERT_FALSE(w.contains("failed")) << w["failed"];
  EXPECT_EQ(w["tools"].size(), 11u);
  EXPECT_EQ(w["refused"]["content"][0]["text"], "This tool is unavailable for this agent role");
  EXPECT_EQ(seen["solo"]["tools"].size(), 7u);
  // One stored task: the valid creation was saved and the leader's refused call added nothing.
  EXPECT_EQ(stored_board(project).tasks.size(), 1u);
}

}  // namespace
}  // namespace movane::testing
