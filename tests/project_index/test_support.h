#pragma once
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

namespace movane::project_index {
class Database;
}

namespace movane::test {

// A fresh folder under the test's temporary area, removed at scope end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view relative) const { return path_ / relative; }

 private:
  std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, std::string_view content);
// The statement's text and every row it gives, one line each, columns ended by "\x1f".
std::string query_rows(project_index::Database& db, const char* sql);
// Short lines of text, exactly `bytes` long.
std::string text_of_size(std::size_t bytes);
std::string read_file(const std::filesystem::path& path);
// Runs a shell command; returns its standard output; fails the test on a non-zero exit.
std::string run(const std::string& command);
std::string quote(const std::filesystem::path& path);
// The isolated home of this test process (HOME, XDG_* point inside it).
const std::filesystem::path& test_home();

}  // namespace movane::test
