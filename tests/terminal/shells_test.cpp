/*
 * Checks how installed shells are found and listed, how a shell tab's command is built, how a
 * working directory is chosen, and how terminal messages look as JSON. No shell is started: the
 * inputs are environment variables, stub files in temporary directories and literal values, and
 * the results are compared with fixed answers. PATH, SHELL and HOME belong to the whole process,
 * so a scoped object changes them and restores them afterwards.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "terminal/event.h"
#include "terminal/open.h"
#include "terminal/shells.h"
#include "terminal_test_support.h"

namespace movane::terminal {
namespace {

// Sets variables for one test and puts the old values back.
class ScopedEnv {
 public:
  // Copies the old value before changing it, because the pointer from getenv may stop being valid
  // after setenv or unsetenv. A null value removes the variable.
  void set(const std::string& name, const char* value) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value)
      ::setenv(name.c_str(), value, 1);
    else
      ::unsetenv(name.c_str());
  }
  ~ScopedEnv() {
    // Newest first, so a variable set twice ends with the value it had before the first call.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second)
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else
        ::unsetenv(it->first.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Creates the file without execute permission; the cases below still expect it to be listed.
void touch(const std::string& path) { std::ofstream(path) << "#!/bin/sh\n"; }

std::string json_of(const std::vector<ShellOption>& options) { return shell_options_json(options); }

TEST(Shells, LoginShellFirstThenPathShellsInFixedOrder) {
  std::string a = testing::make_temp_dir("path-a"), b = testing::make_temp_dir("path-b");
  touch(a + "/zsh");
  touch(b + "/bash");
  touch(b + "/zsh");  // later in PATH: not used
  touch(b + "/pwsh");
  ::mkdir((a + "/fish").c_str(), 0700);  // a directory is not a shell
  touch(b + "/sh");
  touch(b + "/tcsh");
  touch(b + "/nologin");
  struct Case {
    const char* name;
    std::string path;
    std::string shell;
    std::string expected;
  };
  // In the first case SHELL names b's zsh, so that path is listed although a comes earlier in
  // PATH, and zsh is not repeated. tcsh appears only when it is the login shell.
  const std::vector<Case> cases = {
      {"known login shell comes first, once", a + ":" + b, b + "/zsh",
       R"([{"id":"zsh","label":"Zsh","path":")" + b + R"(/zsh"},{"id":"bash","label":"Bash","path":")" + b +
           R"(/bash"},{"id":"sh","label":"sh","path":")" + b +
           R"(/sh"},{"id":"powershell","label":"PowerShell","path":")" + b + R"(/pwsh"}])"},
      {"other login shell keeps its own name", b, b + "/tcsh",
       R"([{"id":"tcsh","label":"tcsh","path":")" + b + R"(/tcsh"},{"id":"bash","label":"Bash","path":")" + b +
           R"(/bash"},{"id":"zsh","label":"Zsh","path":")" + b + R"(/zsh"},{"id":"sh","label":"sh","path":")" + b +
           R"(/sh"},{"id":"powershell","label":"PowerShell","path":")" + b + R"(/pwsh"}])"},
      {"relative entries and a missing login shell are skipped", "relative:" + a, b + "/missing",
       R"([{"id":"zsh","label":"Zsh","path":")" + a + R"(/zsh"}])"},
      {"an account without a shell", a, b + "/nologin", R"([{"id":"zsh","label":"Zsh","path":")" + a + R"(/zsh"}])"},
      {"no PATH and no SHELL", "", "", "[]"},
  };
  for (const auto& c : cases) {
    // Declared inside the loop so that each case starts from the real environment.
    ScopedEnv env;
    env.set("PATH", c.path.empty() ? nullptr : c.path.c_str());
    env.set("SHELL", c.shell.empty() ? nullptr : c.shell.c_str());
    EXPECT_EQ(json_of(terminal_shells()), c.expected) << c.name;
  }
}

TEST(Shells, ShellTabsAreInteractiveLoginShells) {
  struct Case {
    ShellOption shell;
    std::vector<std::string> args;
    std::optional<std::string> argv0;
  };
  // tcsh gets no arguments: a program name that starts with a dash is the Unix convention for a
  // login shell.
  const std::vector<Case> cases = {
      {{"bash", "Bash", "/bin/bash"}, {"--login", "-i"}, std::nullopt},
      {{"fish", "fish", "/usr/bin/fish"}, {"--login", "--interactive"}, std::nullopt},
      {{"powershell", "PowerShell", "/opt/pwsh"}, {"-Login", "-NoLogo"}, std::nullopt},
      {{"tcsh", "tcsh", "/usr/bin/tcsh"}, {}, "-tcsh"},
  };
  for (const auto& c : cases) {
    auto command = shell_command(c.shell);
    EXPECT_EQ(command.program(), c.shell.path);
    EXPECT_EQ(command.args(), c.args) << c.shell.id;
    EXPECT_EQ(command.argv0(), c.argv0) << c.shell.id;
  }
}

// The byte 0xFF cannot occur in UTF-8, so it becomes U+FFFD, encoded as EF BF BD, and the JSON
// stays valid.
TEST(Shells, InvalidUtf8InPathsIsReplaced) {
  EXPECT_EQ(json_of({{"bash", "Bash", "/opt/\xff/bash"}}),
            "[{\"id\":\"bash\",\"label\":\"Bash\",\"path\":\"/opt/\xEF\xBF\xBD/bash\"}]");
}

TEST(WorkingDir, TrimsAndFallsBackToHome) {
  std::string home = std::getenv("HOME");
  const std::string bad = "Choose an existing absolute working directory in Terminal settings.";
  struct Case {
    std::string text;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"", home},
      {"   ", home},
      {"\xE3\x80\x80/tmp\xC2\xA0\n", "/tmp"},  // ideographic and no-break spaces are whitespace
      {"/tmp", "/tmp"},
      {"tmp", bad},
      {"/no/such/dir", bad},
      {"/etc/passwd", bad},
  };
  for (const auto& c : cases) {
    auto dir = terminal_working_dir(c.text);
    // Value and error share one column, so a case passes on the right directory or the right
    // message.
    EXPECT_EQ(dir.ok() ? *dir : dir.error(), c.expected) << c.text;
  }
  ScopedEnv env;
  // Home is needed only for blank text; an absolute path still works without it.
  env.set("HOME", nullptr);
  EXPECT_EQ(terminal_working_dir(" ").error(), "Home directory is unavailable");
  EXPECT_EQ(*terminal_working_dir("/tmp"), "/tmp");
}

TEST(TerminalEvent, JsonForms) {
  EXPECT_EQ(data_event_json("\x1b[0m"), R"({"type":"data","data":[27,91,48,109]})");
  // The explicit length keeps the leading zero byte, and 0xFF must come out as 255, not as a
  // negative char.
  EXPECT_EQ(data_event_json(std::string("\0\xff\x7f", 3)), R"({"type":"data","data":[0,255,127]})");
  EXPECT_EQ(data_event_json(""), R"({"type":"data","data":[]})");
  EXPECT_EQ(exit_event_json(std::nullopt), R"({"type":"exit","code":null})");
  EXPECT_EQ(exit_event_json(4294967295u), R"({"type":"exit","code":4294967295})");
}

}  // namespace
}  // namespace movane::terminal
