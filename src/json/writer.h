#pragma once
// JSON writers: the pretty form of workspace.json (two-space indent, ": " between key and value)
// and the compact form of command answers. Members are written in the order the caller gives.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace movane::json {

class Writer {
 public:
  explicit Writer(bool pretty = false) : pretty_(pretty) {}

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view name);

  void string(std::string_view value);
  void number(std::uint64_t value);
  void boolean(bool value);
  void null();
  // An optional string: null when absent.
  void optional_string(const std::string* value);
  // A value already written as compact JSON text.
  void raw(std::string_view json_text);

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();
  void newline_indent(std::size_t depth);
  void close(char bracket);

  bool pretty_;
  bool after_key_ = false;
  std::string out_;
  // One entry per open container: whether it has a member yet.
  std::vector<bool> has_members_;
};

// Appends `value` as a JSON string; invalid UTF-8 becomes U+FFFD so the file always reads back.
void append_quoted(std::string& out, std::string_view value);

// A JSON string literal for `value`.
std::string quoted(std::string_view value);

}  // namespace movane::json
