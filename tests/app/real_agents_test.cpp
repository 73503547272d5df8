// The real Claude Code and Codex programs as YOLO workers, started by terminal_open in a real
// pty through movane-dispatch, each against a loopback stand-in of its model API, in a fresh
// home, with the user's proxy variables pointing at a proxy that forwards nothing. Nothing is
// ever typed into the terminal: a worker that stops at a question never reaches its tools.
// scripts/setup installs both programs under tests/npm-cli.
#include <gtest/gtest.h>

#include "fakes/agent_terminal.h"
#include "fakes/stand_in.h"
#include "app/dispatch_env.h"
#include "team/git_fixture.h"

namespace movane::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

constexpr const char* kProgress = "Read the task through the endpoint";

struct Provider {
  std::string name, program, cli;
};
void PrintTo(const Provider& p, std::ostream* os) { *os << p.name; }

class RealAgents : public ::testing::TestWithParam<Provider> {
 protected:
  void SetUp() override {
    if (!fs::exists(GetParam().cli)) {
      // CI has run scripts/setup, so a missing program there is a fault, not a reason to skip.
      if (::getenv("CI")) FAIL() << GetParam().cli << " is not installed";
      GTEST_SKIP() << GetParam().cli << " is not installed (scripts/setup installs it)";
    }
    use_private_git_home(env.home.path() / "git-home");
    init_repo(project_dir());
    fs::create_directories(bin());
    fs::create_symlink(GetParam().cli, bin() / GetParam().program);
    env.store_workspace(R"({"projects":[{"id":"p","name":"proj","path":")" + project_dir().string() + R"("}]})");
  }
  fs::path home() const { return env.home.path(); }
  fs::path project_dir() const { return fs::canonical(home()).string() + "/proj"; }
  fs::path bin() const { return home() / "bin"; }
  fs::path stand_in_dir() const { return home() / "stand-in"; }

  // The variables of a user who has the program signed in and works behind a proxy.
  std::map<std::string, std::optional<std::string>> user_vars(const StandIn& proxy) {
    auto vars = env.vars();
    vars["PATH"] = bin().string() + ":" + ::getenv("PATH");
    vars["SHELL"] = "/bin/bash";
    std::string proxy_url = "http://127.0.0.1:" + proxy.port;
    for (const char* v : {"HTTPS_PROXY", "HTTP_PROXY", "https_proxy", "http_proxy", "ALL_PROXY", "all_proxy"})
      vars[v] = proxy_url;
    vars["NO_PROXY"] = vars["no_proxy"] = std::nullopt;
    for (const char* v : {"GIT_AUTHOR_NAME", "GIT_AUTHOR_EMAIL", "GIT_COMMITTER_NAME", "GIT_COMMITTER_EMAIL"})
      vars[v] = ::getenv(v);
    return vars;
  }

  // Runs one YOLO worker until its progress reaches the board; gives the agent.
  ordered_json run_worker(const std::map<std::string, std::optional<std::string>>& vars) {
    app = std::make_unique<DispatchClient>(vars);
    EXPECT_TRUE(app->started()) << app->stderr_text();
    EXPECT_TRUE(app->call("team_yolo", {{"projectId", "p"}, {"enabled", true}}).ok);
    EXPECT_TRUE(
        app->call("team_create_task", {{"projectId", "p"}, {"title", "Look"}, {"description", "d"}, {"scope", "s"}})
            .ok);
    auto agent = terminal.start_worker(*app, GetParam().name);
    for (int i = 0; i < 600 && progress() != kProgress; ++i) terminal.drain(*app, std::chrono::milliseconds(250));
    return agent;
  }
  std::string progress() {
    auto board = app->call("team_snapshot", {{"projectId", "p"}}).value;
    return board["tasks"][0]["progress"].get<std::string>();
  }
  void stop_and_check(const ordered_json& agent, const std::string& api_log) {
    std::string shown = terminal.screen(home());
    EXPECT_EQ(progress(), kProgress) << "the terminal shows:\n" << shown;
    EXPECT_NE(read_file(api_log).find(GetParam().name == "Codex" ? "response.create" : "POST /v1/messages"),
              std::string::npos)
        << "no model request; the terminal shows:\n"
        << shown;
    auto stopped = app->call("team_stop", {{"agentId", agent["id"]}});
    EXPECT_TRUE(stopped.ok) << stopped.error;
    auto board = app->call("team_snapshot", {{"projectId", "p"}}).value;
    EXPECT_EQ(board["agents"][0]["status"], "exited");
    // The proxy saw none of the loopback calls, and so none of the token.
    std::string proxied = read_file(stand_in_dir() / "proxy.log");
    for (const char* loopback : {"127.0.0.1", "localhost", "/mcp/"})
      EXPECT_EQ(proxied.find(loopback), std::string::npos) << loopback << " went through the proxy:\n" << proxied;
    app->finish();
  }

  DispatchEnv env;
  std::unique_ptr<DispatchClient> app;
  AgentTerminal terminal;
};

// The model's script for one worker: read the task, report progress, then answer.
const char* kClaudeScenario = R"([[{"tool_use":{"name":"mcp__tarvix__get_my_task","input":{}}},
  {"tool_use":{"name":"mcp__tarvix__report_progress","input":{"message":"Read the task through the endpoint"}}}],
  [{"text":"Reported."}]])";
const char* kCodexScenario =
    R"([[{"exec":"const task = await tools.mcp__tarvix__get_my_task({});\nawait tools.mcp__tarvix__report_progress({message: \"Read the task through the endpoint\"});\ntext(task);"}],
  [{"text":"Reported."}]])";

TEST_P(RealAgents, YoloWorkerReachesItsToolsUnattendedAndNeverThroughTheProxy) {
  write_file(stand_in_dir() / "responses.json", kCodexScenario);
  StandIn proxy(responses_stand_in(stand_in_dir() / "responses.json", stand_in_dir()));
  auto vars = user_vars(proxy);
  if (GetParam().name == "Codex") {
    vars["OPENAI_API_KEY"] = "sk-stand-in-key";
    vars["CODEX_CA_CERTIFICATE"] = (stand_in_dir() / "ca.pem").string();
    // The user signed in with an API key once.
    sh(home(), "printf sk-stand-in-key | HOME='" + home().string() + "' '" + GetParam().cli +
                   "' login --with-api-key >/dev/null");
    auto agent = run_worker(vars);
    stop_and_check(agent, (stand_in_dir() / "api.log").string());
    return;
  }
  write_file(stand_in_dir() / "messages.json", kClaudeScenario);
  StandIn api({std::string(MOVANE_SOURCE_DIR) + "/tests/fakes/messages_api.py",
               (stand_in_dir() / "messages.json").string(), (stand_in_dir() / "api.log").string()});
  vars["ANTHROPIC_BASE_URL"] = "http://127.0.0.1:" + api.port;
  vars["ANTHROPIC_API_KEY"] = "sk-ant-stand-in-key";
  // Claude Code refuses to skip permissions for root unless told it runs in a sandbox; the
  // tests run as root.
  if (::geteuid() == 0) vars["IS_SANDBOX"] = "1";
  // A user who has finished Claude Code's first-run screens, approved the key and trusted the
  // repository once (a worker on an untrusted repository asks once).
  ordered_json claude_state = {
      {"hasCompletedOnboarding", true},
      {"customApiKeyResponses", {{"approved", {"sk-ant-stand-in-key"}}, {"rejected", ordered_json::array()}}},
      {"projects", {{project_dir().string(), {{"hasTrustDialogAccepted", true}}}}}};
  write_file(home() / ".claude.json", claude_state.dump());
  auto agent = run_worker(vars);
  stop_and_check(agent, (stand_in_dir() / "api.log").string());
}

INSTANTIATE_TEST_SUITE_P(Programs, RealAgents,
                         ::testing::Values(Provider{"Claude Code", "claude",
                                                    installed_cli("@anthropic-ai/claude-code-linux-x64/claude")},
                                           Provider{"Codex", "codex", installed_codex()}),
                         [](const auto& info) { return info.param.program; });

}  // namespace
}  // namespace movane::testing
