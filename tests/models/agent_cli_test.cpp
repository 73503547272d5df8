/*
 * Checks how an agent's command line program is located, using small directory trees built under a
 * temporary root. The lookups read PATH and HOME from the process environment, so a test creates
 * its FakeEnv first, then the files, then PATH, and only then calls the lookup. A successful
 * result is a program plus arguments: a directly found program has none, while an npm script is
 * passed as the argument of node. Failures are compared by their full text, since the wording
 * tells an unknown provider from a missing program.
 */
#include "models/agent_cli.h"

#include <gtest/gtest.h>

#include "fakes/fake_env.h"

namespace movane::models {
namespace {

using testing::FakeEnv;
namespace fs = std::filesystem;

// Parent directories come first because a file stream does not create them. The file gets no
// execute permission, so the lookups that find it go by its presence and not by whether it can be
// run.
void touch(const std::string& path) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path) << "#!/bin/sh\n";
}

// Replaces PATH entirely, so programs installed on the machine running the tests cannot be picked
// up through it.
void set_path(std::initializer_list<std::string> dirs) {
  std::string path;
  for (const auto& d : dirs) path += (path.empty() ? "" : ":") + d;
  ::setenv("PATH", path.c_str(), 1);
}

TEST(FindAgentCli, EarlierPathDirectoryWinsOverLaterAndLocalBin) {
  FakeEnv env;
  // Directory a is never created here, so the search also has to pass over a PATH entry that does
  // not exist.
  std::string a = env.root() + "/a", b = env.root() + "/b";
  touch(b + "/codex");
  touch(env.home() + "/.local/bin/codex");
  set_path({a, b});
  auto cli = find_agent_cli("Codex");
  ASSERT_TRUE(cli.ok()) << cli.error();
  EXPECT_EQ(cli->program, b + "/codex");
  EXPECT_TRUE(cli->args.empty());
  // With the PATH copy gone, the same PATH leads to the copy under the home directory, which is
  // the fallback.
  fs::remove(b + "/codex");
  cli = find_agent_cli("Codex");
  ASSERT_TRUE(cli.ok());
  EXPECT_EQ(cli->program, env.home() + "/.local/bin/codex");
}

TEST(FindAgentCli, DirectoryNamedLikeTheProgramIsNoMatch) {
  FakeEnv env;
  std::string a = env.root() + "/a", b = env.root() + "/b";
  // The name matches in the first directory but is a directory itself; the search must go on to b
  // instead of stopping or failing.
  fs::create_directories(a + "/claude");
  touch(b + "/claude");
  set_path({a, b});
  auto cli = find_agent_cli("Claude Code");
  ASSERT_TRUE(cli.ok());
  EXPECT_EQ(cli->program, b + "/claude");
}

TEST(FindAgentCli, LinksAreFollowedAndDanglingLinksSkipped) {
  FakeEnv env;
  std::string a = env.root() + "/a", b = env.root() + "/b";
  fs::create_directories(a);
  // The link exists but its target does not, so a check that does not follow links would wrongly
  // choose it.
  fs::create_symlink(env.root() + "/missing", a + "/codex");
  touch(env.root() + "/real/codex.js");
  fs::create_directories(b);
  fs::create_symlink(env.root() + "/real/codex.js", b + "/codex");
  set_path({a, b});
  auto cli = find_agent_cli("Codex");
  ASSERT_TRUE(cli.ok());
  // The result is the path of the link, not of the script it points to.
  EXPECT_EQ(cli->program, b + "/codex");
}

TEST(FindAgentCli, EmptyAndRelativePathEntriesAreNotSearched) {
  FakeEnv env;
  std::string cwd = fs::current_path();
  // The entries are "", "rel", "" and ".". Relative to this working directory they would reach
  // both files created below, so a failed lookup proves that none of them was searched.
  fs::current_path(env.root());
  touch(env.root() + "/codex");
  touch(env.root() + "/rel/codex");
  ::setenv("PATH", ":rel::.", 1);
  auto cli = find_agent_cli("Codex");
  // The working directory belongs to the whole process, so it is restored before the check,
  // whatever the outcome.
  fs::current_path(cwd);
  EXPECT_FALSE(cli.ok());
}

TEST(FindAgentCli, NpmLayouts) {
  struct Case {
    const char* name;
    std::vector<std::string> files;  // relative to the temp root
    std::vector<std::string> path;   // PATH entries relative to the temp root
    std::string program, script;     // expected, relative; empty program: not found
  };
  const std::string codex_js = "node_modules/@openai/codex/bin/codex.js";
  // The first row puts the script's directory between two node directories: n1 wins as the earlier
  // one, and node and script need not share a directory. The last two rows show that either half
  // alone counts as not installed.
  const Case cases[] = {
      {"node and script in different PATH directories",
       {"n1/node", "n2/node", "s/" + codex_js},
       {"x", "n1", "s", "n2"},
       "n1/node",
       "s/" + codex_js},
      {"global prefix: script under ../lib/node_modules of a bin directory",
       {"prefix/bin/node", "prefix/lib/" + codex_js},
       {"prefix/bin"},
       "prefix/bin/node",
       "prefix/lib/" + codex_js},
      {"node without any script", {"n1/node"}, {"n1"}, "", ""},
      {"script without node", {"s/" + codex_js}, {"s"}, "", ""},
  };
  for (const auto& c : cases) {
    // A fresh environment for each row keeps files of one layout from satisfying the next.
    FakeEnv env;
    for (const auto& f : c.files) touch(env.root() + "/" + f);
    std::string path;
    for (const auto& d : c.path) path += (path.empty() ? "" : ":") + env.root() + "/" + d;
    ::setenv("PATH", path.c_str(), 1);
    auto cli = find_agent_cli("Codex");
    if (c.program.empty()) {
      ASSERT_FALSE(cli.ok()) << c.name;
      EXPECT_EQ(cli.error(),
                "Codex is not installed or is not on PATH. Install its CLI and sign in, then "
                "restart Movane.");
      // A failed lookup has no program to inspect, so the checks below are skipped.
      continue;
    }
    ASSERT_TRUE(cli.ok()) << c.name;
    EXPECT_EQ(cli->program, env.root() + "/" + c.program) << c.name;
    EXPECT_EQ(cli->args, std::vector<std::string>{env.root() + "/" + c.script}) << c.name;
  }
}

TEST(FindAgentCli, NpmBinLinkOnPathIsTheProgramItself) {
  FakeEnv env;
  std::string script = env.root() + "/prefix/lib/node_modules/@anthropic-ai/claude-code/cli.js";
  touch(script);
  fs::create_directories(env.root() + "/prefix/bin");
  // The target is relative to the link's own directory: from prefix/bin it leads to prefix/lib.
  // There is no node on PATH, so the link has to be accepted as the program.
  fs::create_symlink("../lib/node_modules/@anthropic-ai/claude-code/cli.js", env.root() + "/prefix/bin/claude");
  set_path({env.root() + "/prefix/bin"});
  auto cli = find_agent_cli("Claude Code");
  ASSERT_TRUE(cli.ok());
  EXPECT_EQ(cli->program, env.root() + "/prefix/bin/claude");
  EXPECT_TRUE(cli->args.empty());
}

TEST(FindAgentCli, ProviderNamesAreExact) {
  FakeEnv env;
  // Names match by exact spelling and case. An unknown or empty name is reported as unsupported
  // and not as missing.
  for (const char* name : {"codex", "claude code", "kiro", "Gemini", ""}) {
    auto cli = find_agent_cli(name);
    ASSERT_FALSE(cli.ok());
    EXPECT_EQ(cli.error(), "Unsupported coding agent") << name;
  }
}

TEST(FindKiroCli, PathThenLocalBinAndTheNotFoundText) {
  FakeEnv env;
  auto missing = find_agent_cli("Kiro");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(),
            "Kiro CLI was not found on PATH or in its standard install locations. Install the "
            "CLI from the Kiro website, then check the connection again.");
  touch(env.home() + "/.local/bin/kiro-cli");
  EXPECT_EQ(*find_kiro_cli(), env.home() + "/.local/bin/kiro-cli");
  // Both copies now exist, and the one on PATH takes precedence over the home directory.
  touch(env.bin() + "/kiro-cli");
  auto cli = find_agent_cli("Kiro");
  ASSERT_TRUE(cli.ok());
  EXPECT_EQ(cli->program, env.bin() + "/kiro-cli");
  EXPECT_TRUE(cli->args.empty());
  ::unsetenv("HOME");
  // The copy under the old home directory is still on disk, but without HOME it cannot be located,
  // and a lookup without HOME must fail cleanly.
  fs::remove(env.bin() + "/kiro-cli");
  EXPECT_FALSE(find_kiro_cli().ok());
}

TEST(AgentAvailability, KeysInByteOrderWithEachLookup) {
  FakeEnv env;
  EXPECT_EQ(agent_availability().dump(), R"({"Claude Code":false,"Codex":false,"Kiro":false})");
  // The second call has to see files added after the first one, so results may not be cached.
  touch(env.bin() + "/kiro-cli");
  touch(env.bin() + "/codex");
  EXPECT_EQ(agent_availability().dump(), R"({"Claude Code":false,"Codex":true,"Kiro":true})");
}

}  // namespace
}  // namespace movane::models
