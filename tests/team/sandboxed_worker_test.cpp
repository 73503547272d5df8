// The real agent programs as workers with YOLO off, started by terminal_open in a real pty
// through movane-dispatch, against loopback stand-ins of their model APIs. Codex's sandboxed
// shell commits on the worker's branch and cannot touch the rest of the repository; nothing is
// typed into its terminal, so an approval question would stop it. Claude Code commits once the
// person approves in its terminal.
//
// Everything lies under the build folder (or /var/tmp): Codex will not make its sandbox helper under the temp
// folder (every sandboxed command then fails to start, which leaves a clean tree), and /tmp and
// $TMPDIR are writable inside the sandbox, which would hide a read-only project.
#include <stdlib.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fakes/agent_terminal.h"
#include "fakes/stand_in.h"
#include "team/agent_command.h"
#include "team/git_fixture.h"

namespace movane::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

constexpr const char* kSummary = "Edited and committed";

// The model's script: one shell command through Codex's exec tool, its result handed back,
// then complete_task, then an answer.
std::string scenario(const std::string& command) {
  std::string js = "const run = await tools.exec_command({cmd: " + ordered_json(command).dump() +
                   ", login: false});\nlet done;\ntry { done = await tools.mcp__tarvix__complete_task({message: \"" +
                   kSummary + "\"}); } catch (e) { done = String(e); }\ntext(JSON.stringify({run, done}));";
  return ordered_json::array({ordered_json::array({{{"exec", js}}}), ordered_json::array({{{"text", "Done."}}})})
      .dump();
}

bool in_temp(const fs::path& dir) {
  for (const fs::path& temp : {fs::path("/tmp"), fs::temp_directory_path()})
    if ((dir.string() + "/").starts_with(fs::weakly_canonical(temp).string() + "/")) return true;
  return false;
}

class SandboxedCodexWorker : public ::testing::Test {
 protected:
  virtual std::string cli() const { return installed_codex(); }
  virtual std::string program() const { return "codex"; }
  void SetUp() override {
    if (!fs::exists(cli())) {
      if (::getenv("CI")) FAIL() << cli() << " is not installed";
      GTEST_SKIP() << cli() << " is not installed (scripts/setup installs it)";
    }
    fs::path base = fs::weakly_canonical(fs::path(MOVANE_BINARY_DIR) / "test-homes");
    if (in_temp(base)) base = "/var/tmp";
    fs::create_directories(base);
    std::string tmpl = (base / "movane-sandbox-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root = fs::canonical(tmpl);
    ASSERT_FALSE(in_temp(root)) << root << " lies in a folder the sandbox leaves writable";
    fs::create_directories(home());
    fs::create_directories(root / "tmp");
    // A quote, a backslash and a non-ASCII letter: the writable roots must stay valid TOML.
    project = root / "pro\"j \\ \u00e9";
    init_repo(project);
    common = project / ".git";
    fs::create_directories(bin());
    fs::create_symlink(cli(), bin() / program());
    ordered_json workspace = {{"projects", {{{"id", "p"}, {"name", "proj"}, {"path", project.string()}}}}};
    write_file(home() / "data" / "com.halvernik.tarvix-agentic" / "workspace.json", workspace.dump());
  }
  void TearDown() override {
    app.reset();
    stand_in.reset();
    std::error_code ec;
    if (!root.empty() && !HasFailure()) fs::remove_all(root, ec);
  }
  fs::path home() const { return root / "home"; }
  fs::path bin() const { return home() / "bin"; }
  fs::path stand_dir() const { return home() / "stand-in"; }

  // Starts a worker on T-1 whose model runs `command` once, and waits until the command's result
  // has come back to the model.
  ordered_json run_worker(const std::string& command) {
    write_file(stand_dir() / "responses.json", scenario(command));
    stand_in.emplace(responses_stand_in(stand_dir() / "responses.json", stand_dir()));
    auto vars = user_vars();
    vars["OPENAI_API_KEY"] = "sk-stand-in-key";
    vars["CODEX_CA_CERTIFICATE"] = (stand_dir() / "ca.pem").string();
    for (const char* v : {"HTTPS_PROXY", "HTTP_PROXY", "https_proxy", "http_proxy", "ALL_PROXY", "all_proxy"})
      vars[v] = "http://127.0.0.1:" + stand_in->port;
    // The user signed in with an API key once and trusted the project once (a worktree's trust
    // is its repository's).
    sh(home(), "printf sk-stand-in-key | HOME='" + home().string() + "' '" + installed_codex() +
                   "' login --with-api-key >/dev/null");
    write_file(home() / ".codex" / "config.toml", read_file(home() / ".codex" / "config.toml") + "\n[projects." +
                                                      team::toml_string(project.string()) +
                                                      "]\ntrust_level = \"trusted\"\n");
    auto agent = start(vars);
    for (int i = 0; i < 480 && !answered(); ++i) terminal.drain(*app, std::chrono::milliseconds(250));
    return agent;
  }
  std::map<std::string, std::optional<std::string>> user_vars() {
    std::map<std::string, std::optional<std::string>> vars = {
        {"HOME", home().string()},
        {"XDG_DATA_HOME", (home() / "data").string()},
        {"XDG_CONFIG_HOME", (home() / "config").string()},
        {"TMPDIR", (root / "tmp").string()},
        {"CODEX_HOME", std::nullopt},
        {"GIT_CONFIG_NOSYSTEM", "1"},
        {"PATH", bin().string() + ":" + ::getenv("PATH")},
        {"SHELL", "/bin/bash"},
        {"NO_PROXY", std::nullopt},
        {"no_proxy", std::nullopt},
    };
    for (const char* v : {"GIT_AUTHOR_NAME", "GIT_COMMITTER_NAME"}) vars[v] = "Worker";
    for (const char* v : {"GIT_AUTHOR_EMAIL", "GIT_COMMITTER_EMAIL"}) vars[v] = "worker@example.com";
    return vars;
  }
  // The app with task T-1 and a worker on it; `before_open` runs once the worktree exists.
  ordered_json start(const std::map<std::string, std::optional<std::string>>& vars,
                     const std::function<void(const ordered_json&)>& before_open = {}) {
    app = std::make_unique<DispatchClient>(vars);
    EXPECT_TRUE(app->started()) << app->stderr_text();
    EXPECT_TRUE(
        app->call("team_create_task", {{"projectId", "p"}, {"title", "Edit"}, {"description", "d"}, {"scope", "s"}})
            .ok);
    return terminal.start_worker(*app, program() == "codex" ? "Codex" : "Claude Code", before_open);
  }
  // The stand-in has been asked again with the result of its exec call.
  bool answered() { return command_output().find(R"("call_id":"call_1_0","output")") != std::string::npos; }
  ordered_json task() { return app->call("team_snapshot", {{"projectId", "p"}}).value["tasks"][0]; }
  // The model's requests, which carry what the command printed. Markers are computed by the
  // shell ($((...))) so that the command's own text never matches them.
  std::string command_output() { return read_file(stand_dir() / "api.log"); }
  void stop(const ordered_json& agent) {
    EXPECT_TRUE(app->call("team_stop", {{"agentId", agent["id"]}}).ok);
    app->finish();
  }

  fs::path root, project, common;
  std::optional<StandIn> stand_in;
  std::unique_ptr<DispatchClient> app;
  AgentTerminal terminal;
};

TEST_F(SandboxedCodexWorker, CommitsOnItsBranchAndTheTaskGoesToReview) {
  // The marker proves the command ran; the refused write outside proves it ran sandboxed.
  auto agent = run_worker(
      "echo edited >> tracked.txt && git commit -qam 'Sandboxed edit' && echo COMMITTED-$((1+1)); "
      "echo > '" +
      (project / "outside.txt").string() + "'; echo SANDBOX-$((6*7))");
  std::string shown = terminal.screen(root), said = command_output();
  EXPECT_NE(said.find("SANDBOX-42"), std::string::npos) << "the command never ran; the terminal shows:\n" << shown;
  EXPECT_EQ(said.find("codex-linux-sandbox"), std::string::npos) << "the sandbox could not start:\n" << said;
  EXPECT_NE(said.find("Read-only file system"), std::string::npos) << "the command ran unsandboxed";
  EXPECT_FALSE(fs::exists(project / "outside.txt"));
  EXPECT_NE(said.find("COMMITTED-2"), std::string::npos) << "the commit failed:\n" << said;
  EXPECT_EQ(task()["status"], "review") << "the terminal shows:\n" << shown;
  EXPECT_EQ(task()["summary"], kSummary);
  std::string branch = agent["branch"].get<std::string>();
  EXPECT_EQ(sh(project, "git log -1 --format=%s " + branch), "Sandboxed edit\n");
  EXPECT_EQ(sh(project, "git log -1 --format=%s main"), "first\n");
  EXPECT_EQ(sh(project, "git show " + branch + ":tracked.txt"), "one\nedited\n");
  stop(agent);
}

TEST_F(SandboxedCodexWorker, HooksAndConfigOfTheRepositoryStayReadOnly) {
  std::string config = read_file(common / "config");
  auto agent = run_worker("printf '#!/bin/sh\\necho planted\\n' > '" + (common / "hooks" / "post-commit").string() +
                          "'; printf '[alias]\\n\\tst = !echo planted\\n' >> '" + (common / "config").string() +
                          "'; echo SANDBOX-$((6*7))");
  std::string said = command_output();
  EXPECT_NE(said.find("SANDBOX-42"), std::string::npos) << "the command never ran; the terminal shows:\n"
                                                        << terminal.screen(root);
  EXPECT_EQ(said.find("codex-linux-sandbox"), std::string::npos) << "the sandbox could not start:\n" << said;
  EXPECT_NE(said.find("Read-only file system"), std::string::npos) << said;
  EXPECT_FALSE(fs::exists(common / "hooks" / "post-commit"));
  EXPECT_EQ(read_file(common / "config"), config);
  // Nothing was committed, so the tree is clean and the worker may still report.
  EXPECT_EQ(task()["status"], "review");
  stop(agent);
}

// Claude Code with YOLO off asks before each command and tool in its terminal, and runs what
// the person approves outside any sandbox: nothing stands between an approved commit and the
// repository. The user keeps manual mode (auto mode would ask the stand-in to judge each call).
class ApprovingClaudeWorker : public SandboxedCodexWorker {
 protected:
  std::string cli() const override { return installed_cli("@anthropic-ai/claude-code-linux-x64/claude"); }
  std::string program() const override { return "claude"; }
};

TEST_F(ApprovingClaudeWorker, CommitsOnceThePersonApproves) {
  ordered_json replies = ordered_json::array(
      {ordered_json::array({{{"tool_use",
                              {{"name", "Bash"},
                               {"input",
                                {{"command",
                                  "echo edited >> tracked.txt && git commit -qam "
                                  "'Approved edit'"},
                                 {"description", "Edit and commit"}}}}}}}),
       ordered_json::array(
           {{{"tool_use", {{"name", "mcp__tarvix__complete_task"}, {"input", {{"message", kSummary}}}}}}}),
       ordered_json::array({{{"text", "Done."}}})});
  write_file(stand_dir() / "messages.json", replies.dump());
  stand_in.emplace(std::vector<std::string>{std::string(MOVANE_SOURCE_DIR) + "/tests/fakes/messages_api.py",
                                            (stand_dir() / "messages.json").string(),
                                            (stand_dir() / "api.log").string()});
  auto vars = user_vars();
  vars["ANTHROPIC_BASE_URL"] = "http://127.0.0.1:" + stand_in->port;
  vars["ANTHROPIC_API_KEY"] = "sk-ant-stand-in-key";
  write_file(home() / ".claude" / "settings.json", R"({"permissions":{"defaultMode":"default"}})");
  auto agent = start(vars, [&](const ordered_json& prepared) {
    // A user past the first-run screens who approved the key and trusted the folder once.
    ordered_json state = {
        {"hasCompletedOnboarding", true},
        {"customApiKeyResponses", {{"approved", {"sk-ant-stand-in-key"}}, {"rejected", ordered_json::array()}}},
        {"projects", {{prepared["cwd"].get<std::string>(), {{"hasTrustDialogAccepted", true}}}}}};
    write_file(home() / ".claude.json", state.dump());
  });
  int approvals = 0;
  auto last = std::chrono::steady_clock::now() - std::chrono::seconds(10);
  for (int i = 0; i < 120 && task()["status"] == "in_progress"; ++i) {
    terminal.drain(*app, std::chrono::milliseconds(1000));
    if (std::chrono::steady_clock::now() - last < std::chrono::seconds(3)) continue;
    if (terminal.screen(root).find("Do you want to proceed?") == std::string::npos) continue;
    EXPECT_TRUE(app->call("terminal_write", {{"id", "term-1"}, {"data", "1"}}).ok);
    last = std::chrono::steady_clock::now();
    ++approvals;
  }
  std::string shown = terminal.screen(root);
  EXPECT_GE(approvals, 1) << "the terminal shows:\n" << shown;
  EXPECT_EQ(task()["status"], "review") << "the terminal shows:\n" << shown;
  EXPECT_EQ(sh(project, "git log -1 --format=%s " + agent["branch"].get<std::string>()), "Approved edit\n");
  stop(agent);
}

}  // namespace
}  // namespace movane::testing
