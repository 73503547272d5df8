/*
 * Gives the index tests a private home, throwaway folders and small file, shell and database
 * helpers. The home is created while static objects are initialised and the environment is pointed
 * at it, so commands started later, git among them, inherit the isolated settings. Temporary
 * folders are made inside that home, and removing it at normal process exit also takes what they
 * left behind.
 */
#include "test_support.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "project_index/sqlite_db.h"

namespace movane::test {
namespace fs = std::filesystem;

namespace {
// mkdtemp replaces the X characters in place, hence the mutable string. The canonical form
// resolves links in the temporary folder's path, so that later path comparisons do not fail over
// two spellings of one folder.
fs::path make_unique_dir(const fs::path& base) {
  std::string pattern = (base / "movane-index-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  return fs::canonical(pattern);
}

// Nothing in these tests may read or write the real home.
struct IsolatedHome {
  fs::path home;
  IsolatedHome() {
    home = make_unique_dir(fs::temp_directory_path());
    fs::create_directories(home / "config");
    fs::create_directories(home / "data");
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    ::setenv("LC_ALL", "C", 1);
  }
  ~IsolatedHome() {
    // The error code overloads keep a failed removal from throwing out of a destructor.
    std::error_code ec;
    fs::remove_all(home, ec);
  }
};
IsolatedHome& isolated() {
  // Built on first use, so a static initialiser in another file may ask for the home before this
  // file's own have run.
  static IsolatedHome instance;
  return instance;
}
const bool kIsolatedAtLoad = (isolated(), true);
}  // namespace

const fs::path& test_home() { return isolated().home; }

TempDir::TempDir() : path_(make_unique_dir(test_home())) {}
TempDir::~TempDir() {
  std::error_code ec;
  // Deleting the contents needs write and search rights on the folder, which a test may have taken
  // away.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

void write_file(const fs::path& path, std::string_view content) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // Writes by length, so content with zero bytes arrives whole.
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  ASSERT_TRUE(out.good()) << path;
}

// Every hundredth character is a line break: 150 bytes give 99 letters, a break and 50 letters.
std::string text_of_size(std::size_t bytes) {
  std::string text;
  text.reserve(bytes);
  while (text.size() < bytes) text.push_back(text.size() % 100 == 99 ? '\n' : 'a');
  return text;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

std::string run(const std::string& command) {
  std::string output;
  // Standard error is folded into the returned text, so a warning from the command becomes part of
  // the result.
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) {
    ADD_FAILURE() << "cannot run " << command;
    return output;
  }
  std::array<char, 4096> buffer;
  std::size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) output.append(buffer.data(), n);
  const int status = ::pclose(pipe);
  EXPECT_EQ(status, 0) << command << "\n" << output;
  return output;
}

// Wraps the path in single quotes for the shell; an embedded quote closes the string, adds an
// escaped quote and reopens it, so it's becomes 'it'\''s'.
std::string quote(const fs::path& path) {
  std::string out = "'";
  for (char c : path.string()) {
    if (c == '\'')
      out += "'\\''";
    else
      out.push_back(c);
  }
  return out + "'";
}

std::string query_rows(project_index::Database& db, const char* sql) {
  auto stmt = db.prepare(sql);
  EXPECT_TRUE(stmt.ok()) << sql;
  if (!stmt.ok()) return "";
  std::string out = std::string(sql) + "\n";
  while (true) {
    auto row = stmt->step();
    EXPECT_TRUE(row.ok());
    // Ends on a failed step as well as after the last row; the rows gathered so far are still
    // returned.
    if (!row.ok() || !*row) break;
    for (int c = 0; c < stmt->column_count(); ++c) out += stmt->column_text(c) + "\x1f";
    out += "\n";
  }
  return out;
}

}  // namespace movane::test
