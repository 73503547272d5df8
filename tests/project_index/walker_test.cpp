// The walker must yield exactly the files git reports as untracked and not ignored.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <set>
#include <vector>

#include "project_index/walker.h"
#include "test_support.h"

namespace fs = std::filesystem;
namespace pi = movane::project_index;
using movane::test::quote;
using movane::test::run;
using movane::test::TempDir;
using movane::test::write_file;

namespace {

using Tree = std::map<std::string, std::string>;  // relative path -> content

// The name becomes part of the generated test's name, so it must be unique in its table and use
// only letters, digits and underscores.
struct GitCase {
  const char* name;
  Tree tree;
};
// GoogleTest calls this to describe a parameter; the short name replaces a dump of the whole tree.
void PrintTo(const GitCase& c, std::ostream* os) { *os << c.name; }

// Collects the relative paths in a set, so the order in which the walker visits files does not
// matter to the tests. A failed walk is recorded with EXPECT, because the fatal ASSERT form cannot
// be used in a function that returns a value.
std::set<std::string> walk(const fs::path& root) {
  std::set<std::string> found;
  const auto status = pi::walk_project_tree(root, [&](const pi::WalkedEntry& entry) {
    EXPECT_EQ(entry.full_path(), root / entry.relative);
    found.insert(entry.relative);
    return movane::Status{};
  });
  EXPECT_TRUE(status.ok()) << status.error();
  return found;
}

std::set<std::string> git_untracked(const fs::path& dir) {
  // The -o option lists untracked files and --exclude-standard applies the .gitignore files,
  // info/exclude and the user's global excludes. With -z names end in a zero byte and are not
  // quoted, so names holding tabs or backslashes arrive unchanged.
  const std::string out = run("git -C " + quote(dir) + " ls-files -o --exclude-standard -z");
  std::set<std::string> files;
  std::size_t start = 0;
  while (start < out.size()) {
    // For "a\0b\0" the first pass takes "a" and moves start to 2, the second takes "b" and moves
    // start to 4, which ends the loop.
    const auto end = out.find('\0', start);
    files.insert(out.substr(start, end - start));
    start = end + 1;
  }
  return files;
}

// Parent folders are created by write_file. Ignore files in the tree are ordinary untracked files
// too, so they appear in the results unless a pattern excludes them.
void lay_out(const fs::path& root, const Tree& tree) {
  for (const auto& [path, content] : tree) write_file(root / path, content);
}

const std::vector<GitCase> kGitCases = {
    {"double_star",
     {{".gitignore", "**/gen/\nlogs/**\na/**/z.txt\n**/deep.md\n"},
      {"gen/x.txt", ""},
      {"src/gen/y.txt", ""},
      {"logs/a/b.txt", ""},
      {"logs.txt", ""},
      {"a/z.txt", ""},
      {"a/b/c/z.txt", ""},
      {"a/z2.txt", ""},
      {"q/r/deep.md", ""},
      {"deep.md", ""}}},
    {"anchoring",
     {{".gitignore", "/top.txt\nmid/anch.txt\nany.txt\n*/one.txt\n"},
      {"top.txt", ""},
      {"sub/top.txt", ""},
      {"mid/anch.txt", ""},
      {"sub/mid/anch.txt", ""},
      {"any.txt", ""},
      {"sub/any.txt", ""},
      {"x/one.txt", ""},
      {"x/y/one.txt", ""}}},
    {"negation",
     {{".gitignore", "*.log\n!keep.log\nout/\n!out/x.txt\ndocs/*\n!docs/keep.md\n"},
      {"a.log", ""},
      {"keep.log", ""},
      {"sub/keep.log", ""},
      {"sub/b.log", ""},
      {"out/x.txt", ""},
      {"docs/a.md", ""},
      {"docs/keep.md", ""}}},
    {"escapes",
     {{".gitignore", "\\#hash.txt\n\\!bang.txt\nstar\\*.txt\n# comment.txt\n"},
      {"#hash.txt", ""},
      {"!bang.txt", ""},
      {"star*.txt", ""},
      {"starx.txt", ""},
      {"# comment.txt", ""}}},
    {"trailing_spaces", {{".gitignore", "trail.txt   \nkeep\\ \n"}, {"trail.txt", ""}, {"keep ", ""}, {"keep", ""}}},
    {"classes",
     {{".gitignore", "[abc].txt\nfile[0-9].md\n[!x]y.txt\n[[:digit:]]d.txt\n[]]r.txt\n"},
      {"a.txt", ""},
      {"d.txt", ""},
      {"file1.md", ""},
      {"filex.md", ""},
      {"ay.txt", ""},
      {"xy.txt", ""},
      {"5d.txt", ""},
      {"zd.txt", ""},
      {"]r.txt", ""},
      {"r.txt", ""}}},
    {"crlf", {{".gitignore", "crlf.txt\r\n*.tmp\r\n"}, {"crlf.txt", ""}, {"a.tmp", ""}, {"b.txt", ""}}},
    {"nested",
     {{".gitignore", "*.txt\n"},
      {"sub/.gitignore", "!keep.txt\n"},
      {"sub/deeper/.gitignore", "keep.txt\n"},
      {"a.txt", ""},
      {"sub/keep.txt", ""},
      {"sub/other.txt", ""},
      {"sub/deeper/keep.txt", ""},
      {"sub/deeper/x.md", ""}}},
    {"dir_only",
     {{".gitignore", "cache/\n"},
      {"cache/a.txt", ""},
      {"cachefile/cache", ""},
      {"x/cache/b.txt", ""},
      {"y/cache", ""}}},
    {"whitelist",
     {{".gitignore", "*\n!*/\n!*.rs\n!.gitignore\n"}, {"a.rs", ""}, {"a.txt", ""}, {"sub/b.rs", ""}, {"sub/c.md", ""}}},
    {"escaped_classes",
     {{".gitignore", "[a\\-z].txt\n\\[x\\].txt\nq?.md\n"},
      {"a.txt", ""},
      {"-.txt", ""},
      {"m.txt", ""},
      {"[x].txt", ""},
      {"x.txt", ""},
      {"q1.md", ""},
      {"q.md", ""},
      {"q12.md", ""}}},
    {"stars_mixed",
     {{".gitignore", "foo**bar\n**.tmp\nx/**/\nlone/*\n"},
      {"foozbar", ""},
      {"foo/bar", ""},
      {"d/e.tmp", ""},
      {"x/d/f.txt", ""},
      {"x/f.txt", ""},
      {"lone/a/b.txt", ""},
      {"lone.txt", ""}}},
    {"space_class",
     {{".gitignore", "a[[:space:]]b.txt\n"},
      {"a b.txt", ""},
      {"a\tb.txt", ""},
      {"a\vb.txt", ""},
      {"a\fb.txt", ""},
      {"axb.txt", ""}}},
    {"star_star_after_literal",
     {{".gitignore", "a**/b.txt\n.**/**\nx**/**\n"},
      {"a/b.txt", ""},
      {"ab.txt", ""},
      {"a/c/b.txt", ""},
      {"ac/d/b.txt", ""},
      {"a.txt", ""},
      {".y.txt", ""},
      {".h/z.txt", ""},
      {"xy.txt", ""},
      {"x/q.txt", ""},
      {"keep.txt", ""}}},
    {"hidden_and_backslash",
     {{".gitignore", "*.bak\n"},
      {".hidden/a.txt", ""},
      {".eslintrc.json", ""},
      {"back\\slash.txt", ""},
      {"x.bak", ""}}},
};

class WalkerAgreesWithGit : public testing::TestWithParam<GitCase> {};

TEST_P(WalkerAgreesWithGit, SameFilesWithAndWithoutRepository) {
  TempDir dir;
  lay_out(dir.path(), GetParam().tree);
  // This walk has to come before git init, since it checks that .gitignore rules hold in a folder
  // that is not a repository.
  const auto plain = walk(dir.path());
  run("git init -q " + quote(dir.path()));
  const auto expected = git_untracked(dir.path());
  // The second walk sees a .git folder as well. Git does not list its contents, so the walker must
  // leave them out to match.
  EXPECT_EQ(walk(dir.path()), expected);
  EXPECT_EQ(plain, expected);
}

// The lambda turns the row name into the test's suffix, so a failure is reported under a name such
// as double_star instead of an index.
INSTANTIATE_TEST_SUITE_P(Features, WalkerAgreesWithGit, testing::ValuesIn(kGitCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Walker, GlobalExcludesFileFromXdgAndFromConfig) {
  // The test home sets XDG_CONFIG_HOME to its config folder, which makes this the place where git
  // looks for global excludes by default.
  const fs::path xdg_ignore = movane::test::test_home() / "config" / "git" / "ignore";
  write_file(xdg_ignore, "*.glob\n");
  TempDir dir;
  lay_out(dir.path(), {{"a.glob", ""}, {"b.txt", ""}, {"c.other", ""}});
  run("git init -q " + quote(dir.path()));
  EXPECT_EQ(walk(dir.path()), git_untracked(dir.path()));
  // The literal set guards against an agreement in which both sides overlooked the excludes file.
  EXPECT_EQ(walk(dir.path()), (std::set<std::string>{"b.txt", "c.other"}));

  const fs::path custom = movane::test::test_home() / "excludes";
  write_file(custom, "*.other\n");
  // Setting core.excludesFile replaces the default file and does not add to it: a.glob is listed
  // again and c.other disappears. The tilde stands for the isolated home.
  write_file(movane::test::test_home() / ".gitconfig", "[core]\n\texcludesFile = ~/excludes\n");
  EXPECT_EQ(walk(dir.path()), git_untracked(dir.path()));
  EXPECT_EQ(walk(dir.path()), (std::set<std::string>{"a.glob", "b.txt"}));
  // The home is shared by all tests in this process, so leftover settings would change what later
  // walks and git calls report.
  fs::remove(movane::test::test_home() / ".gitconfig");
  fs::remove(custom);
  fs::remove(xdg_ignore);
}

TEST(Walker, InfoExcludeOfTheMainRepositoryAppliesInAWorktree) {
  TempDir dir;
  const fs::path repo = dir / "repo";
  // Adding a worktree needs a commit to check out. The identity is given on the command line
  // because the isolated home configures none.
  run("git init -q " + quote(repo) + " && git -C " + quote(repo) +
      " -c user.name=t -c user.email=t@t commit -q --allow-empty -m init");
  // In a linked worktree .git is a file that points to the main repository, and info/exclude is
  // kept there. The walker has to follow that pointer to find these patterns.
  write_file(repo / ".git" / "info" / "exclude", "*.secret\n/rootonly.txt\n");
  const fs::path worktree = dir / "wt";
  run("git -C " + quote(repo) + " worktree add -q " + quote(worktree));
  lay_out(worktree, {{"a.secret", ""}, {"rootonly.txt", ""}, {"sub/rootonly.txt", ""}, {"keep.txt", ""}});
  const auto expected = git_untracked(worktree);
  // The leading slash ties /rootonly.txt to the top of the worktree, so the copy in sub stays
  // listed.
  EXPECT_EQ(expected, (std::set<std::string>{"keep.txt", "sub/rootonly.txt"}));
  EXPECT_EQ(walk(worktree), expected);
}

TEST(Walker, ParentGitignoreAppliesInsideTheRepository) {
  TempDir dir;
  lay_out(dir.path(),
          {{".gitignore", "*.gen\nsub/skip.txt\n"}, {"sub/a.gen", ""}, {"sub/skip.txt", ""}, {"sub/keep.txt", ""}});
  run("git init -q " + quote(dir.path()));
  // The walk starts below the folder that holds .gitignore. The pattern "sub/skip.txt" still has
  // to be matched from that parent folder, while the paths reported are relative to the walk's own
  // root.
  EXPECT_EQ(walk(dir / "sub"), (std::set<std::string>{"keep.txt"}));
}

// Git does not know the extra ignore files used here, so the expected set is written out by hand.
struct PrecedenceCase {
  const char* name;
  Tree tree;
  std::set<std::string> expected;
};
void PrintTo(const PrecedenceCase& c, std::ostream* os) { *os << c.name; }

// Within a folder, .movaneignore beats .tarvixignore, which beats .ignore, which beats .gitignore.
// In movane_overrides_tarvix, gen.txt is excluded by the weaker file and readmitted by the
// stronger one, while own.txt is dropped. The last two rows put a file in a subfolder against one
// at the root, and the deeper one wins. The ignore files themselves are part of the result.
const std::vector<PrecedenceCase> kPrecedence = {
    {"ignore_file_alone", {{".ignore", "*.tmp\n"}, {"a.tmp", ""}, {"b.txt", ""}}, {".ignore", "b.txt"}},
    {"ignore_overrides_gitignore",
     {{".gitignore", "*.log\n"}, {".ignore", "!keep.log\n"}, {"keep.log", ""}, {"x.log", ""}},
     {".gitignore", ".ignore", "keep.log"}},
    {"tarvix_overrides_ignore",
     {{".ignore", "*.md\n"},
      {".tarvixignore", "!doc.md\nsecret.txt\n"},
      {"doc.md", ""},
      {"other.md", ""},
      {"secret.txt", ""}},
     {".ignore", ".tarvixignore", "doc.md"}},
    {"movane_overrides_tarvix",
     {{".tarvixignore", "gen.txt\n"}, {".movaneignore", "!gen.txt\nown.txt\n"}, {"gen.txt", ""}, {"own.txt", ""}},
     {".tarvixignore", ".movaneignore", "gen.txt"}},
    {"custom_in_subfolder_over_root_gitignore",
     {{".gitignore", "*.out\n"}, {"sub/.movaneignore", "!*.out\n"}, {"sub/a.out", ""}, {"b.out", ""}},
     {".gitignore", "sub/.movaneignore", "sub/a.out"}},
    {"deeper_ignore_file_wins",
     {{".ignore", "!*.txt\n"}, {"sub/.ignore", "*.txt\n"}, {"a.txt", ""}, {"sub/b.txt", ""}},
     {".ignore", "a.txt", "sub/.ignore"}},
};

class WalkerPrecedence : public testing::TestWithParam<PrecedenceCase> {};

TEST_P(WalkerPrecedence, CustomFilesOnTop) {
  TempDir dir;
  lay_out(dir.path(), GetParam().tree);
  // Walked before and after git init, because the precedence must not depend on being inside a
  // repository.
  EXPECT_EQ(walk(dir.path()), GetParam().expected);
  run("git init -q " + quote(dir.path()));
  EXPECT_EQ(walk(dir.path()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Rows, WalkerPrecedence, testing::ValuesIn(kPrecedence),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Walker, LinksAreNotFollowedAndExcludedNamesNotEntered) {
  TempDir dir;
  // There is no ignore file in this tree, so node_modules, target and .env.local are left out by
  // the walker's own rules.
  lay_out(dir.path(),
          {{"real/a.rs", ""}, {"node_modules/x.js", ""}, {"target/y.rs", ""}, {".env.local", ""}, {"keep.rs", ""}});
  // Both link targets lie inside the tree and are found once, under their real paths; neither a
  // linked folder nor a linked file adds an entry.
  fs::create_directory_symlink(dir / "real", dir / "linked");
  fs::create_symlink(dir / "keep.rs", dir / "alias.rs");
  EXPECT_EQ(walk(dir.path()), (std::set<std::string>{"real/a.rs", "keep.rs"}));
}

TEST(Walker, NamesThatAreNotUtf8AreSkipped) {
  TempDir dir;
  // The bytes ff and fe never occur in UTF-8. A bad folder name hides everything beneath it, even
  // a file whose own name is valid, and the walk still has to succeed.
  lay_out(dir.path(), {{"ok.rs", ""}, {std::string("bad\xff.rs"), ""}, {std::string("dir\xfe/inner.rs"), ""}});
  EXPECT_EQ(walk(dir.path()), (std::set<std::string>{"ok.rs"}));
}

}  // namespace

namespace {

// Root reads every folder, so the walk runs in a child that dropped to "nobody".
TEST(Walker, UnreadableFolderFailsTheWalkAsNobody) {
  TempDir dir;
  lay_out(dir.path(), {{"open/a.rs", ""}, {"locked/b.rs", ""}});
  // Sets the rights to owner only, so a child that has become another user cannot open the folder.
  fs::permissions(dir / "locked", fs::perms::owner_all);
  // Folders made by mkdtemp are open to their owner only. Each level from the test folder up to
  // the test home is opened to others, or the child would already fail on the way to the locked
  // folder.
  for (fs::path p = dir.path(); p != p.parent_path(); p = p.parent_path())
    if (p.string().starts_with(movane::test::test_home().string()))
      fs::permissions(p, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
  // Without root the child keeps the owner's identity, so the owner's rights must go too.
  if (::geteuid() != 0) fs::permissions(dir / "locked", fs::perms::none);
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  // The child reports through the pipe and leaves with _exit, which skips the static destructors;
  // one of them would delete the home that the parent still uses.
  if (child == 0) {
    // The group is changed first, because after setuid the process no longer has the right to do
    // it. Status 3 makes the assertion on the exit status fail.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    const auto status = pi::walk_project_tree(dir.path(), [](const pi::WalkedEntry&) { return movane::Status{}; });
    // The marker lets the final comparison show an unexpected success as such and not as empty
    // text.
    const std::string text = status.ok() ? "<ok>" : status.error();
    (void)!::write(pipe_fds[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  // The parent's own write end is closed by now; while it was open, read would never see the end
  // of the stream.
  std::string text;
  char buffer[512];
  ssize_t n;
  while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) text.append(buffer, n);
  ::close(pipe_fds[0]);
  // Waiting comes after the pipe is drained, so the child cannot block on a full pipe while the
  // parent waits for it.
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(text, (dir / "locked").string() + ": Permission denied");
}

}  // namespace
