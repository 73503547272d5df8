// The agent tools through call_tool, on the real store of a started application.
#include <gtest/gtest.h>

#include <thread>

#include "memory/notes.h"
#include "store/budget.h"
#include "team/board_answer.h"
#include "team/board_commands.h"
#include "team/tools_call.h"
#include "team/tools_impl.h"
#include "team/tools_values.h"
#include "team_server/endpoint_support.h"

namespace movane::testing {
namespace {

using nlohmann::json;

// json::parse throws on malformed text, so a mistyped literal fails its test instead of reaching a
// tool as null.
json args(const char* text) { return json::parse(text); }

// Changes the stored workspace behind the tools' back, as the user's commands would.
template <class F>
void edit_store(F&& change) {
  // The callback returns an empty Status whatever the change did, so a change made here has no way
  // to refuse; only update_store itself can still fail.
  auto s = store::update_store([&](store::Database& db) -> Status {
    change(db);
    return {};
  });
  // ASSERT_TRUE returns from this helper only, so after a failed edit the calling test goes on
  // with the failure recorded.
  ASSERT_TRUE(s.ok()) << s.error();
}

// The order of the members matters: they are initialised from top to bottom, the project needs the
// folder's path and the leader needs the project's id.
struct Team {
  TempDir folder;
  std::string project = seed_project(folder.path() / "proj");
  SeededAgent leader = seed_agent(project, "leader", (folder.path() / "proj").string());
};

// Records a failure without ending the test. The null json given back can still be indexed by key,
// so a chained check such as ok(...)["id"] fails on its comparison and does not crash.
json ok(const Result<json>& r) {
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  return r.ok() ? *r : json();
}

// The counterpart of ok(): an unexpected success prints the value and gives an empty string, so
// the comparison with the expected sentence fails too.
std::string err(const Result<json>& r) {
  EXPECT_FALSE(r.ok()) << (r.ok() ? r->dump() : "");
  return r.ok() ? "" : r.error();
}

TEST(ToolDispatch, EndedSessionAndUnavailableTools) {
  Team t;
  auto worker = seed_agent(t.project, "worker", t.folder.path().string(), "T-1");
  auto solo = seed_agent(t.project, "solo", t.folder.path().string());
  EXPECT_EQ(err(team::call_tool("no-such-agent", "get_board", nullptr)), "Agent session ended");
  // Tools of another role and names that differ by case, a trailing space or a missing underscore
  // get the same sentence: a name must match exactly.
  struct Case {
    std::string agent, tool;
  } cases[] = {{worker.id, "create_task"},   {worker.id, "wait_for_updates"}, {t.leader.id, "report_progress"},
               {t.leader.id, "get_my_task"}, {solo.id, "get_updates"},        {t.leader.id, "Get_board"},
               {t.leader.id, "get_board "},  {t.leader.id, "getboard"},       {t.leader.id, ""}};
  for (const auto& c : cases)
    EXPECT_EQ(err(team::call_tool(c.agent, c.tool, nullptr)), "This tool is unavailable for this agent role") << c.tool;
  drop_agent(worker.id);
  // The session is checked before the tool name, so an ended agent that asks for an unknown tool
  // hears about its session and not about the tool.
  EXPECT_EQ(err(team::call_tool(worker.id, "nonsense", nullptr)), "Agent session ended");
}

TEST(ToolDispatch, RequiredTextsAndCounts) {
  Team t;
  // Arguments that are null or an array count as an object without fields: a tool with a required
  // text names the first one missing, while the tools below that need none simply run.
  EXPECT_EQ(err(team::call_tool(t.leader.id, "create_task", nullptr)), "title is required (maximum 16000 characters)");
  EXPECT_EQ(err(team::call_tool(t.leader.id, "create_task", args("[1]"))),
            "title is required (maximum 16000 characters)");
  EXPECT_EQ(err(team::call_tool(t.leader.id, "create_task", args(R"({"title":"   ","description":"d"})"))),
            "title is required (maximum 16000 characters)");
  ok(team::call_tool(t.leader.id, "get_board", args("[]")));
  ok(team::call_tool(t.leader.id, "get_messages", nullptr));

  // Sits exactly on the limit: 16000 bytes pass and 16001 are refused. The title comes back
  // trimmed, which is also why one made only of spaces counted as missing above.
  json a = {{"title", " x "}, {"description", std::string(16000, 'd')}};
  EXPECT_EQ(ok(team::call_tool(t.leader.id, "create_task", a))["title"], "x");
  a["description"] = std::string(16001, 'd');
  EXPECT_EQ(err(team::call_tool(t.leader.id, "create_task", a)), "description is required (maximum 16000 characters)");
  std::string wide;
  for (int i = 0; i < 5400; ++i) wide += "\xE2\x82\xAC";  // 16200 bytes, 5400 characters
  // Refused although it has far fewer than 16000 characters, so the limit is measured in bytes.
  a["description"] = wide;
  EXPECT_EQ(err(team::call_tool(t.leader.id, "create_task", a)), "description is required (maximum 16000 characters)");

  // More matching files in the leader's folder than any limit lets through: the hit count is the limit.
  for (int i = 0; i < 15; ++i) write_file(t.folder.path() / "proj" / ("n" + std::to_string(i) + ".txt"), "needle\n");
  std::vector<std::uint64_t> seen;
  auto hits = [&](const json& a) {
    seen.push_back(ok(team::call_tool(t.leader.id, "search_project", a))["results"].size());
  };
  // Non-negative integers are clamped to 1 to 12: 0 gives 1, 13 and the largest 64-bit value give
  // 12. A negative number, a string, a boolean or a number written as a float (5.0, 1e2) falls
  // back to the default of 8, as does a missing limit.
  for (const char* limit : {"0", "5", "12", "13", "-1", "5.0", "\"5\"", "1e2", "true", "18446744073709551615"})
    hits(args((std::string(R"({"query":"needle","limit":)") + limit + "}").c_str()));
  // Surrounding spaces are dropped from the query; with them kept, the files' "needle" lines would
  // not match.
  hits(args(R"({"query":" needle "})"));
  EXPECT_EQ(seen, (std::vector<std::uint64_t>{1, 5, 12, 12, 8, 8, 8, 8, 8, 12, 8}));
}

TEST(BoardTools, CreateTaskIdsDependenciesAndScope) {
  Team t;
  EXPECT_EQ(stored_board(t.project).revision, 0u);
  auto first = ok(team::call_tool(t.leader.id, "create_task", args(R"({"title":"a","description":"b"})")));
  EXPECT_EQ(
      first.dump(),
      R"({"agentId":null,"dependsOn":[],"description":"b","id":"T-1","progress":"","scope":"","status":"todo","summary":"","title":"a"})");
  EXPECT_EQ(stored_board(t.project).revision, 1u);
  // T-2 is the id this very task would get, so a task cannot depend on itself: dependencies are
  // checked against the tasks already on the board.
  EXPECT_EQ(
      err(team::call_tool(t.leader.id, "create_task", args(R"({"title":"a","description":"b","dependsOn":["T-2"]})"))),
      "Dependency does not exist");
  // Entries that are not strings are dropped from dependsOn, while a repeated id is kept twice.
  // The scope keeps its blanks, unlike the title, which is trimmed.
  auto deps =
      ok(team::call_tool(t.leader.id, "create_task",
                         args(R"({"title":"c","description":"d","dependsOn":["T-1",7,null,"T-1"],"scope":"  "})")));
  EXPECT_EQ(deps["id"], "T-2");
  EXPECT_EQ(deps["dependsOn"], args(R"(["T-1","T-1"])"));
  EXPECT_EQ(deps["scope"], "  ");
  std::string long_scope;
  for (int i = 0; i < 5000; ++i) long_scope += "\xC3\xA9";
  // The scope is 5000 two-byte characters, 10000 bytes, and is cut to 8000 bytes instead of being
  // refused. A dependsOn that is a string and not an array counts as empty.
  json a = {{"title", "e"}, {"description", "f"}, {"scope", long_scope}, {"dependsOn", "T-1"}};
  auto cut = ok(team::call_tool(t.leader.id, "create_task", a));
  EXPECT_EQ(cut["scope"].get<std::string>().size(), 8000u);
  EXPECT_EQ(cut["dependsOn"], json::array());
  auto board = stored_board(t.project);
  // Three creations give revision 3; the one refused for its dependency did not raise it.
  EXPECT_EQ(board.revision, 3u);
  EXPECT_EQ(board.events.back(), "Leader created T-3: e");
}

TEST(BoardTools, ConcurrentChangesRaiseTheRevisionOncePerLine) {
  Team t;
  std::vector<std::thread> callers;
  for (int i = 0; i < 8; ++i)
    callers.emplace_back([&] {
      for (int k = 0; k < 20; ++k)
        EXPECT_TRUE(team::call_tool(t.leader.id, "create_task", args(R"({"title":"a","description":"b"})")).ok());
    });
  for (auto& c : callers) c.join();
  auto board = stored_board(t.project);
  // Eight threads with 20 calls each make 160 changes. A lost update would leave a lower revision
  // or fewer tasks, and an id given out twice would break the unbroken run from T-1 to T-160
  // checked below.
  EXPECT_EQ(board.revision, 160u);
  ASSERT_EQ(board.tasks.size(), 160u);
  for (std::size_t i = 0; i < board.tasks.size(); ++i) EXPECT_EQ(board.tasks[i].id, "T-" + std::to_string(i + 1));
}

TEST(BoardTools, UpdateTaskRules) {
  Team t;
  ok(team::call_tool(t.leader.id, "create_task", args(R"({"title":"a","description":"b"})")));
  // The id is trimmed here, and an update that names no field still counts as a change: it writes
  // an event line and raises the revision from 1 to 2.
  auto same = ok(team::call_tool(t.leader.id, "update_task", args(R"({"taskId":" T-1 "})")));
  EXPECT_EQ(same["title"], "a");
  EXPECT_EQ(stored_board(t.project).events.back(), "Leader updated T-1");
  EXPECT_EQ(stored_board(t.project).revision, 2u);
  // Each of the next two calls pairs a valid description with one bad field. The description must
  // still be "b" afterwards, so a call is refused as a whole and not applied in part.
  json a = {{"taskId", "T-1"}, {"title", std::string(201, 't')}, {"description", "new"}};
  EXPECT_EQ(err(team::call_tool(t.leader.id, "update_task", a)), "title is too long");
  a = {{"taskId", "T-1"}, {"description", "new"}, {"status", "done"}};
  EXPECT_EQ(err(team::call_tool(t.leader.id, "update_task", a)),
            "Use todo, blocked or cancelled. Completion requires the worker review/merge flow.");
  EXPECT_EQ(stored_board(t.project).tasks[0].description, "b");
  a = {{"taskId", "T-1"}, {"scope", "s"}, {"status", "blocked"}};
  EXPECT_EQ(ok(team::call_tool(t.leader.id, "update_task", a))["status"], "blocked");
  EXPECT_EQ(err(team::call_tool(t.leader.id, "update_task", args(R"({"taskId":"T-9"})"))), "Task not found");
  // get_task takes the id as given, so the leading space that update_task would drop makes the
  // lookup fail here.
  EXPECT_EQ(err(team::call_tool(t.leader.id, "get_task", args(R"({"taskId":" T-1"})"))), "Task not found");
  EXPECT_EQ(ok(team::call_tool(t.leader.id, "get_task", args(R"({"taskId":"T-1"})")))["scope"], "s");
  edit_store([&](store::Database& db) { db.boards[t.project].tasks[0].status = "in_progress"; });
  EXPECT_EQ(err(team::call_tool(t.leader.id, "update_task", args(R"({"taskId":"T-1","title":"x"})"))),
            "Only unassigned tasks can be edited. Message the worker for changes to active work.");
}

TEST(BoardTools, ApprovalRequestsAreNotRepeated) {
  Team t;
  ok(team::call_tool(t.leader.id, "create_task", args(R"({"title":"a","description":"b"})")));
  auto first = ok(team::call_tool(t.leader.id, "request_merge", args(R"({"taskId":"T-1","reason":"one"})")));
  // A pending request for the same action and task is handed back as it is, so the first reason
  // stays and the second is dropped. A different action on the same task, as below, gets a request
  // of its own.
  auto again = ok(team::call_tool(t.leader.id, "request_merge", args(R"({"taskId":"T-1","reason":"two"})")));
  EXPECT_EQ(first["id"], again["id"]);
  EXPECT_EQ(again["reason"], "one");
  EXPECT_EQ(again["automatic"], false);
  auto worker = ok(team::call_tool(t.leader.id, "request_worker", args(R"({"taskId":"T-1","reason":"go"})")));
  EXPECT_NE(worker["id"], first["id"]);
  auto board = stored_board(t.project);
  EXPECT_EQ(board.requests.size(), 2u);
  // One creation and two requests make 3; the repeated merge request left no trace in the
  // revision.
  EXPECT_EQ(board.revision, 3u);
  EXPECT_EQ(board.events.back(), "Approval requested: request_worker T-1");
  // Once the first request is no longer pending it stops blocking a new one. The yolo setting is
  // switched on in the same edit, and the next request comes out marked automatic.
  edit_store([&](store::Database& db) {
    db.boards[t.project].requests[0].status = "approved";
    db.boards[t.project].settings.yolo = true;
  });
  auto fresh = ok(team::call_tool(t.leader.id, "request_merge", args(R"({"taskId":"T-1","reason":"three"})")));
  EXPECT_NE(fresh["id"], first["id"]);
  EXPECT_EQ(fresh["automatic"], true);
  EXPECT_EQ(err(team::call_tool(t.leader.id, "request_merge", args(R"({"taskId":"T-2","reason":"r"})"))),
            "Task not found");
}

TEST(WorkerTools, ReportsAndCompletionNeedACleanTree) {
  Team t;
  auto tree = t.folder.path() / "worktree";
  std::filesystem::create_directories(tree);
  ASSERT_TRUE(run_program("/usr/bin/git", {"-C", tree.string(), "init", "-q"}).ok);
  ok(team::call_tool(t.leader.id, "create_task", args(R"({"title":"a","description":"b"})")));
  auto worker = seed_agent(t.project, "worker", tree.string(), "T-1");

  // A question to the leader blocks the task, and the next progress report puts it back to
  // in_progress.
  ok(team::call_tool(worker.id, "ask_leader", args(R"({"message":"which way?"})")));
  EXPECT_EQ(stored_board(t.project).tasks[0].status, "blocked");
  EXPECT_EQ(ok(team::call_tool(worker.id, "report_progress", args(R"({"message":"half"})"))), args(R"({"ok":true})"));
  auto board = stored_board(t.project);
  EXPECT_EQ(board.tasks[0].status, "in_progress");
  EXPECT_EQ(board.tasks[0].progress, "half");
  EXPECT_EQ(board.events.back(), "T-1 report_progress: half");

  // A new file that git does not track yet is enough to count as uncommitted work. The refusal
  // must leave the whole board equal to the copy taken next, events and revision included.
  write_file(tree / "new.txt", "x");
  auto before = stored_board(t.project);
  EXPECT_EQ(err(team::call_tool(worker.id, "complete_task", args(R"({"message":"done"})"))),
            "Commit your changes before reporting completion.");
  EXPECT_EQ(stored_board(t.project), before);
  ASSERT_TRUE(run_program("/usr/bin/git", {"-C", tree.string(), "add", "."}).ok);
  // The identity is given on the command line, so the commit works whether or not the machine has
  // a git user configured.
  ASSERT_TRUE(run_program("/usr/bin/git",
                          {"-C", tree.string(), "-c", "user.name=t", "-c", "user.email=t@t", "commit", "-qm", "work"})
                  .ok);
  // Completion moves the task to review, not to done, and stores the message as the summary while
  // the last progress text stays.
  ok(team::call_tool(worker.id, "complete_task", args(R"({"message":"tests pass"})")));
  board = stored_board(t.project);
  EXPECT_EQ(board.tasks[0].status, "review");
  EXPECT_EQ(board.tasks[0].summary, "tests pass");
  EXPECT_EQ(board.tasks[0].progress, "half");
  // A late report is accepted but does not pull the task out of review.
  EXPECT_EQ(ok(team::call_tool(worker.id, "report_progress", args(R"({"message":"more"})"))), args(R"({"ok":true})"));
  EXPECT_EQ(stored_board(t.project).tasks[0].status, "review");

  // git failing (not a repository) passes its text through; a caller without a task finds none first.
  auto stray = seed_agent(t.project, "worker", (t.folder.path() / "nowhere").string(), "T-1");
  // The folder has to exist for this case: git then runs in it and fails by itself for want of a
  // repository.
  std::filesystem::create_directories(t.folder.path() / "nowhere");
  auto git_error = err(team::call_tool(stray.id, "complete_task", args(R"({"message":"m"})")));
  EXPECT_NE(git_error.find("not a git repository"), std::string::npos) << git_error;
  // The folder is the clean repository from above, so the unknown task T-7 is the only thing left
  // to refuse. get_my_task answers null for the same agent instead of an error.
  auto lost = seed_agent(t.project, "worker", tree.string(), "T-7");
  EXPECT_EQ(err(team::call_tool(lost.id, "complete_task", args(R"({"message":"m"})"))), "Task not found");
  EXPECT_EQ(ok(team::call_tool(lost.id, "get_my_task", nullptr)), json(nullptr));
  EXPECT_EQ(ok(team::call_tool(worker.id, "get_my_task", nullptr))["id"], "T-1");
}

TEST(MessageTools, InboxLimitsAndDestructiveReads) {
  Team t;
  TempDir other_folder;
  auto other = seed_project(other_folder.path() / "other");
  auto worker = seed_agent(t.project, "worker", t.folder.path().string(), "T-1");
  // Carries the same task id as the local worker but belongs to another project, so the refusal
  // below rests on the project and not on the task.
  auto foreign = seed_agent(other, "worker", other_folder.path().string(), "T-1");
  json to_foreign = {{"agentId", foreign.id}, {"message", "hi"}};
  EXPECT_EQ(err(team::call_tool(t.leader.id, "send_message", to_foreign)), "Worker is not running in this project");
  // The leader is a running agent of the project, yet not a worker; it gets the same sentence as a
  // full inbox.
  json to_leader = {{"agentId", t.leader.id}, {"message", "hi"}};
  EXPECT_EQ(err(team::call_tool(t.leader.id, "send_message", to_leader)),
            "Choose a worker with available inbox capacity.");
  for (int i = 0; i < 100; ++i) {
    // The spaces around the text are there to be trimmed: " m0 " is read back as "m0". The loop
    // fills the inbox to its capacity of 100, so the next message is the first one refused.
    json m = {{"agentId", worker.id}, {"message", " m" + std::to_string(i) + " "}};
    ASSERT_EQ(ok(team::call_tool(t.leader.id, "send_message", m)).dump(),
              R"({"delivery":"Worker reads get_messages","queued":true})");
  }
  json m = {{"agentId", worker.id}, {"message", "overflow"}};
  EXPECT_EQ(err(team::call_tool(t.leader.id, "send_message", m)), "Choose a worker with available inbox capacity.");
  // The last event is still the hundredth message, so the refused one was not logged.
  EXPECT_EQ(stored_board(t.project).events.back(), "Leader to " + worker.id + ": m99");
  auto inbox = ok(team::call_tool(worker.id, "get_messages", nullptr));
  ASSERT_EQ(inbox.size(), 100u);
  EXPECT_EQ(inbox[0], "m0");
  // Reading empties the inbox: each message is delivered once.
  EXPECT_EQ(ok(team::call_tool(worker.id, "get_messages", nullptr)), json::array());
}

TEST(ReadTools, BoardAndUpdates) {
  Team t;
  // The largest 32-bit unsigned value; read as a signed number it would show up on the board as
  // -1.
  edit_store([&](store::Database& db) { db.boards[t.project].agents[0].code = 0xFFFFFFFFu; });
  auto board = ok(team::call_tool(t.leader.id, "get_board", nullptr));
  std::vector<std::string> keys;
  for (auto& [k, v] : board.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"agents", "events", "goal", "project", "requests", "revision", "settings",
                                            "tasks"}));
  EXPECT_EQ(board["agents"][0]["code"].dump(), "4294967295");
  EXPECT_EQ(board["settings"]["leaderProvider"], "Codex");
  EXPECT_EQ(board["project"]["id"], t.project);
  // Setting the same goal again still counts as a change, so five calls bring the revision to 5. A
  // caller that knows 5 sees nothing new, and one that knows 4 does.
  for (int i = 0; i < 5; ++i) ok(team::call_tool(t.leader.id, "set_goal", args(R"({"goal":"g"})")));
  EXPECT_EQ(ok(team::call_tool(t.leader.id, "get_updates", args(R"({"revision":5})")))["changed"], false);
  auto changed = ok(team::call_tool(t.leader.id, "get_updates", args(R"({"revision":4})")));
  EXPECT_EQ(changed["changed"], true);
  // Only one revision is new to the caller, yet all five events come back: the list is not cut
  // down to the lines after the given revision.
  EXPECT_EQ(changed["events"].size(), 5u);
}

// The kept text of get_board must follow every change of the store, also those that leave the
// revision alone (a terminal bound to an agent, a renamed project).
TEST(ReadTools, BoardTextIsTheBoardValueAfterEveryChange) {
  Team t;
  // Asks for the board both as text and as a value and checks that they agree, then returns the
  // text so that later steps can compare one state with the next. The return type is spelled out
  // because the two returns would otherwise deduce different types.
  auto expect_same = [&]() -> std::string {
    auto text = team::call_tool_text(t.leader.id, "get_board", nullptr);
    EXPECT_TRUE(text.ok()) << text.error();
    if (!text.ok()) return "";
    const std::string& compact = (*text)->text;
    EXPECT_EQ(compact, team::compact_json_text(ok(team::call_tool(t.leader.id, "get_board", nullptr))));
    // The quoted form is the same text as a JSON string literal, so parsing it must give back the
    // compact text byte for byte.
    EXPECT_EQ(json::parse((*text)->quoted).get<std::string>(), compact);
    return compact;
  };
  const std::string first = expect_same();
  auto kept = team::board_answer_text(t.project);
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(kept->get(), team::board_answer_text(t.project)->get());  // unchanged: the same text
  EXPECT_EQ((*kept)->text, first);

  edit_store([&](store::Database& db) { db.boards[t.project].agents[0].terminal_id = "term-1"; });
  const std::string bound = expect_same();
  EXPECT_NE(bound, first);
  EXPECT_NE(bound.find("\"terminalId\":\"term-1\""), std::string::npos);
  edit_store([&](store::Database& db) {
    for (auto& p : db.projects)
      if (p.id == t.project) p.name = "renamed \"q\"";
  });
  const std::string renamed = expect_same();
  EXPECT_NE(renamed.find(R"("name":"renamed \"q\"")"), std::string::npos);
  // The project stays while its board goes, so the answer must fall back to an empty board and not
  // repeat the kept text.
  edit_store([&](store::Database& db) { db.boards.erase(t.project); });
  EXPECT_NE(expect_same().find("\"revision\":0"), std::string::npos);  // the default board
  // With the project gone as well, the text and the value must give the same error, even though a
  // text for this project was kept before.
  edit_store([&](store::Database& db) {
    std::erase_if(db.projects, [&](const store::Project& p) { return p.id == t.project; });
  });
  EXPECT_EQ(team::call_tool_text(t.leader.id, "get_board", nullptr).error(),
            "Project not found. Open its folder again.");
  EXPECT_EQ(err(team::call_tool(t.leader.id, "get_board", nullptr)), "Project not found. Open its folder again.");
}

TEST(ReadTools, WaitForUpdatesAnswersChangesAndStops) {
  Team t;
  // A copy taken while the session exists; the last wait still needs its caller after the agent
  // has been dropped.
  team::ToolCaller caller = *team::find_agent_session(t.leader.id);
  std::thread change([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    (void)team::set_project_goal(t.project, "g");
  });
  // The wait starts from revision 0 and ends when the goal raises it to 1. The 20 seconds are only
  // an upper bound; the change comes after about 300 milliseconds.
  auto changed = ok(team::wait_for_updates_tool(caller, 0, std::chrono::seconds(20)));
  change.join();
  EXPECT_EQ(changed["revision"], 1u);
  // Nothing changes during this wait, so it runs out and answers with the current revision instead
  // of an error.
  EXPECT_EQ(ok(team::wait_for_updates_tool(caller, 1, std::chrono::milliseconds(300)))["revision"], 1u);
  std::thread stop([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    drop_agent(t.leader.id);
  });
  // Dropping the agent ends the wait with an error, so a stopped agent does not hold its call open
  // for the full 20 seconds.
  EXPECT_EQ(err(team::wait_for_updates_tool(caller, 1, std::chrono::seconds(20))), "Agent stopped");
  stop.join();
}

TEST(MemoryTools, BudgetQueryAndAuthor) {
  Team t;
  for (int i = 0; i < 10; ++i) {
    // Nine notes of 4000 bytes and one of 200 come to more than one answer holds. A note that does
    // not fit is skipped and the search goes on, which is how k9 gets in behind larger ones.
    std::string content = i == 9 ? std::string(200, 'y') : std::string(4000, 'x');
    ASSERT_TRUE(memory::save_note(t.project, "k" + std::to_string(i), content, "you").ok());
  }
  auto all = ok(team::call_tool(t.leader.id, "get_memory", nullptr));
  EXPECT_EQ(all["total"], 10u);
  EXPECT_EQ(all["truncated"], true);
  ASSERT_EQ(all["notes"].size(), 5u);  // four 4000-byte notes fit, the fifth does not, the small tenth does
  EXPECT_EQ(all["notes"][4]["key"], "k9");
  ASSERT_TRUE(memory::save_note(t.project, "Api", "uses the api gateway", "you").ok());
  // The query ignores case, and total counts the matching notes, not all those stored.
  auto found = ok(team::call_tool(t.leader.id, "get_memory", args(R"({"query":"API GATEWAY"})")));
  EXPECT_EQ(found["total"], 1u);
  EXPECT_EQ(found["truncated"], false);
  // Saving under an existing key replaces the note, and the author changes from "you" to the
  // caller's role. The single forget_memory for "Api" below therefore leaves no match.
  auto saved = ok(team::call_tool(t.leader.id, "remember_project", args(R"({"key":"Api","content":"replaced"})")));
  EXPECT_EQ(saved["author"], "leader");
  EXPECT_EQ(saved["content"], "replaced");
  json long_key = {{"key", std::string(121, 'k')}, {"content", "c"}};
  EXPECT_EQ(err(team::call_tool(t.leader.id, "remember_project", long_key)),
            "Memory needs a key (up to 120 bytes) and content (up to 4000 bytes).");
  // Forgetting a key that does not exist is answered as a success, so the call can be repeated.
  EXPECT_EQ(ok(team::call_tool(t.leader.id, "forget_memory", args(R"({"key":"absent"})"))),
            args(R"({"deleted":true})"));
  ok(team::call_tool(t.leader.id, "forget_memory", args(R"({"key":"Api"})")));
  EXPECT_EQ(ok(team::call_tool(t.leader.id, "get_memory", args(R"({"query":"api"})")))["total"], 0u);
}

TEST(ProjectTools, IndexToolsUseTheCallersFolderAndDiffIsAString) {
  Team t;
  auto tree = t.folder.path() / "tree";
  write_file(tree / "a.rs", "fn a() {}\n2\n3\n4\n5\n6\n7\n8\n9\n");
  auto worker = seed_agent(t.project, "worker", tree.string(), "T-1");
  // This folder is never created, so the index tool has to report it as unavailable; the caller's
  // own folder is used, not that of the project.
  auto lost = seed_agent(t.project, "worker", (t.folder.path() / "gone").string(), "T-1");
  auto map = ok(team::call_tool(worker.id, "get_project_map", nullptr));
  EXPECT_NE(map.dump().find("a.rs"), std::string::npos) << map.dump();
  EXPECT_EQ(err(team::call_tool(lost.id, "get_symbol", args(R"({"name":"x"})"))),
            "The project folder is unavailable. Reconnect the drive or open its new location.");
  auto read = ok(team::call_tool(worker.id, "read_project_file", args(R"({"path":"a.rs","endLine":7})")));
  EXPECT_EQ(read["path"], "a.rs");
  EXPECT_EQ(read["startLine"], 1u);
  EXPECT_EQ(read["endLine"], 7u);
  EXPECT_EQ(err(team::call_tool(t.leader.id, "get_diff", args(R"({"taskId":" T-1 "})"))), "Worker has no branch");
}

// A board whose content is at its budget refuses whatever would add to it, whichever tool asks,
// and changes nothing, while the user's own task still goes in; making room (a shorter task) lets
// the next one in.
TEST(BoardTools, AFullBoardRefusesAdditionsFromEveryTool) {
  Team t;
  ok(team::call_tool(t.leader.id, "create_task", args(R"({"title":"a","description":"b"})")));
  ok(team::call_tool(t.leader.id, "create_task", args(R"({"title":"filler","description":"b"})")));
  // Seeded before the board is filled, so that its record is already counted when the remaining
  // space is worked out.
  auto worker = seed_agent(t.project, "worker", t.folder.path().string(), "T-1");
  edit_store([&](store::Database& db) {
    auto& board = db.boards[t.project];
    // Emptied first so that the size measured next leaves the filler out. If the rest takes 500
    // bytes, the filler gets the budget less 510, and the board ends 10 bytes below its limit.
    board.tasks[1].description.clear();
    board.tasks[1].description.assign(store::kBoardBudgetBytes - 10 - store::board_content_size(board), 'x');
  });
  const std::string full =
      "This project's board is full: its tasks, requests and agents may take at most 4 MiB. Nothing was changed.";
  // Every call here needs more than the 10 bytes left: the new goal alone has 13, and the longer
  // description adds 99. The new task and the request have short texts, but their other fields
  // count as well.
  struct Case {
    std::string agent, tool;
    json arguments;
  } cases[] = {
      {t.leader.id, "create_task", args(R"({"title":"c","description":"d"})")},
      {t.leader.id, "update_task", {{"taskId", "T-1"}, {"description", std::string(100, 'x')}}},
      {t.leader.id, "request_worker", args(R"({"taskId":"T-1","reason":"go"})")},
      {t.leader.id, "set_goal", args(R"({"goal":"a longer goal"})")},
      {worker.id, "report_progress", args(R"({"message":"halfway there"})")},
      {worker.id, "ask_leader", args(R"({"message":"which way now?"})")},
  };
  for (const auto& c : cases) {
    auto before = stored_board(t.project);
    EXPECT_EQ(err(team::call_tool(c.agent, c.tool, c.arguments)), full) << c.tool;
    // Compared inside EXPECT_TRUE, so a failure does not print two boards of about 4 MiB.
    EXPECT_TRUE(stored_board(t.project) == before) << c.tool;
  }
  // The user's path is not held to the limit that stopped the agents. The id T-3 also shows that
  // the refused create_task used up no number.
  auto mine = team::add_task(t.project, "mine", "d", "s");
  ASSERT_TRUE(mine.ok()) << mine.error();
  EXPECT_EQ(*mine, "T-3");

  // The board is still over what agents may add to, but a change that makes it smaller is
  // accepted.
  ok(team::call_tool(t.leader.id, "update_task", args(R"({"taskId":"T-2","description":"short now"})")));
  EXPECT_EQ(ok(team::call_tool(t.leader.id, "create_task", args(R"({"title":"c","description":"d"})")))["id"], "T-4");
}

// Whatever the boards' budgets, the file as a whole must stay readable at the next start, with
// room kept for the user's own changes and for recording agents' ends, whatever agents in any
// number of projects did: a tool call whose save would pass into that room answers the save's
// sentence and changes nothing, and the user's own task still goes in.
TEST(BoardTools, ASaveThatStartUpCouldNotReadIsAnsweredAndChangesNothing) {
  Team t;
  const auto file = store::data_dir() / "workspace.json";
  const std::size_t room = 2000;
  const std::size_t bound = store::agent_growth_bound(store::kMaxWorkspaceBytes);
  edit_store([&](store::Database& db) {
    // Pads the workspace through another project's memory, so this board stays far below its own
    // budget and only the file's size can refuse. The file ends at most 2000 bytes under the
    // bound, less what the note's own fields take.
    db.memories["elsewhere"] = {{"k", std::string(bound - room - std::filesystem::file_size(file), 'x'), 0, "you"}};
  });
  // The padding must stay below the bound, or the calls that follow would be refused whatever
  // their size.
  ASSERT_LT(std::filesystem::file_size(file), bound);
  const std::string before = read_file(file);
  const auto board = stored_board(t.project);
  // 8 * 2000 is 16000 bytes, the longest description the tool takes, so it passes the length check
  // and fails only when the save finds too little room.
  json large = {{"title", "a"}, {"description", std::string(8 * room, 'd')}};
  EXPECT_EQ(err(team::call_tool(t.leader.id, "create_task", large)),
            "Cannot save workspace: agents may fill it up to 48 MiB, the rest is kept for the user's own changes. Ask "
            "the user to make room. Nothing was changed.");
  // 3000 bytes are within a note's own limit of 4000 but more than the room left, so the refusal
  // again comes from the save.
  EXPECT_EQ(err(team::call_tool(t.leader.id, "remember_project", {{"key", "k"}, {"content", std::string(3000, 'n')}})),
            "Cannot save workspace: agents may fill it up to 48 MiB, the rest is kept for the user's own changes. Ask "
            "the user to make room. Nothing was changed.");
  EXPECT_EQ(stored_board(t.project), board);
  // The file is compared as well as the board, so a refused save must leave the bytes on disk as
  // they were.
  EXPECT_TRUE(read_file(file) == before);
  // The same 16000 bytes that the leader was refused go in here, using the space kept for the
  // user.
  auto mine = team::add_task(t.project, "mine", std::string(8 * room, 'd'), "s");
  EXPECT_TRUE(mine.ok()) << mine.error();
  // Takes the padding out again, so that tests running later in this process do not meet a nearly
  // full workspace.
  edit_store([&](store::Database& db) { db.memories.erase("elsewhere"); });
}

}  // namespace
}  // namespace movane::testing
