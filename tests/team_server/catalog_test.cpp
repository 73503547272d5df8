/*
 * Pins the tool catalogue that agents are offered: which tools a role gets, in what order, and the
 * exact JSON of selected definitions. The first test passes a role through role_tool_names and
 * filter_tools_by_name, then compares names. The second reads the catalogue by position, so
 * inserting or moving a tool shifts the indexes it uses.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "team/tools_catalog.h"

namespace movane::team {
namespace {

using nlohmann::json;

std::vector<std::string> names_of(const json& defs) {
  std::vector<std::string> out;
  for (const auto& d : defs) out.push_back(d["name"]);
  return out;
}

// Role names match exactly: "Leader" and "worker " get 7 tools, as many as "solo", and not the
// larger sets of the roles they resemble.
TEST(ToolCatalog, RoleSetsInCatalogueOrder) {
  auto catalog = tool_catalog();
  ASSERT_EQ(catalog.size(), 23u);
  struct Case {
    std::string role;
    std::size_t count;
    std::vector<std::string> first;
  } cases[] = {{"leader", 19, {"get_memory", "remember_project", "forget_memory"}},
               {"worker", 11, {"get_memory", "read_project_file", "search_project"}},
               {"solo", 7, {"get_memory", "read_project_file", "search_project"}},
               {"Leader", 7, {"get_memory"}},
               {"worker ", 7, {"get_memory"}}};
  for (const auto& c : cases) {
    auto listed = names_of(filter_tools_by_name(catalog, role_tool_names(c.role)));
    EXPECT_EQ(listed.size(), c.count) << c.role;
    EXPECT_TRUE(std::equal(c.first.begin(), c.first.end(), listed.begin())) << c.role;
  }
  // The role's own list has another order than the filtered one: it starts with get_board, while
  // the filter's result for the same role starts with get_memory, following the catalogue.
  EXPECT_EQ(
      tool_names_to_value(role_tool_names("worker")).dump(),
      R"(["get_board","get_messages","get_project_map","search_project","get_symbol","read_project_file","get_memory","get_my_task","report_progress","ask_leader","complete_task"])");
}

TEST(ToolCatalog, DefinitionsAsWritten) {
  auto catalog = tool_catalog();
  std::size_t read_only = 0;
  for (const auto& d : catalog) {
    // A true hint adds 1, so the sum is the number of tools marked read-only.
    read_only += d["annotations"]["readOnlyHint"].get<bool>();
    EXPECT_TRUE(d["inputSchema"]["required"].is_array());
    EXPECT_EQ(d["inputSchema"]["additionalProperties"], false);
  }
  EXPECT_EQ(read_only, 11u);
  // dump writes object keys alphabetically, so the expected text does not follow the order in
  // which a definition was built.
  EXPECT_EQ(
      catalog[10].dump(),
      R"({"annotations":{"destructiveHint":false,"openWorldHint":false,"readOnlyHint":true},"description":"Find exact declarations by name in TypeScript, TSX, JavaScript, JSX and Rust. Returns source excerpts and declaration locations. Use search_project for other languages or references.","inputSchema":{"additionalProperties":false,"properties":{"name":{"maxLength":200,"minLength":1,"type":"string"}},"required":["name"],"type":"object"},"name":"get_symbol"})");
  // These four tools take no arguments, yet still carry an empty required array.
  for (int i : {9, 11, 13, 14})
    EXPECT_EQ(catalog[i]["inputSchema"].dump(),
              R"({"additionalProperties":false,"properties":{},"required":[],"type":"object"})");
  EXPECT_EQ(catalog[6]["inputSchema"]["properties"]["status"].dump(),
            R"({"enum":["todo","blocked","cancelled"],"type":"string"})");
  EXPECT_EQ(
      catalog[7]["inputSchema"]["properties"].dump(),
      R"({"endLine":{"minimum":1,"type":"integer"},"path":{"type":"string"},"startLine":{"minimum":1,"type":"integer"}})");
  EXPECT_EQ(
      catalog[8]["inputSchema"]["properties"].dump(),
      R"({"limit":{"maximum":12,"minimum":1,"type":"integer"},"query":{"maxLength":4000,"minLength":1,"type":"string"}})");
  EXPECT_EQ(catalog[15]["inputSchema"]["properties"]["dependsOn"].dump(),
            R"({"items":{"type":"string"},"type":"array"})");
  // strlen counts bytes, so a change of wording that alters the length fails here.
  EXPECT_EQ(std::strlen(team_tool_guidance()), 502u);
  EXPECT_EQ(std::strlen(index_tool_guidance()), 409u);
}

}  // namespace
}  // namespace movane::team
