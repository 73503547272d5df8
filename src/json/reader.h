#pragma once
// A strict pull reader over JSON text that tracks its position, so record readers can give
// diagnostics such as "missing field `id` at line 3 column 5".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace movane::json {

// A JSON number as read: non-negative integers that fit u64, negative ones that fit i64,
// everything else as a double.
struct Number {
  enum class Kind { unsigned_int, signed_int, floating } kind = Kind::unsigned_int;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
};

class Reader {
 public:
  // With `positions` false, errors carry no " at line L column C" suffix (arguments read
  // from an already parsed value have no position worth naming).
  explicit Reader(std::string_view text, bool positions = true);

  // The next non-whitespace byte, or -1 at the end.
  int peek();

  // Fails unless only whitespace is left.
  Status finish();

  // Scalars. `expected` names what the caller wanted, for "invalid type" errors.
  Result<std::string> read_string(std::string_view expected = "a string");
  Result<bool> read_bool(std::string_view expected = "a boolean");
  // An integer within [0, max]; `expected` names the width in error texts ("u64", "u32", "u16").
  Result<std::uint64_t> read_unsigned(std::uint64_t max, std::string_view expected);
  // True (and consumes it) when the next value is null.
  Result<bool> read_null();

  // Reads past one whole value of any kind.
  Status skip_value();

  // Containers. begin_* fails with "invalid type: {}, expected {}" when the next value is not
  // the container asked for. begin_record accepts both an object (true) and an array (false).
  Result<bool> begin_record(std::string_view expected);
  Status begin_object(std::string_view expected = "a map");
  Status begin_array(std::string_view expected = "a sequence");
  // Inside an object: the next key, or nothing once '}' is next (the brace is left for
  // end_container). Call colon() before reading the member's value.
  Result<std::optional<std::string>> next_key();
  Status colon();
  // Inside an array: true when another element follows (the comma consumed), false when ']'
  // is next (left for end_container).
  Result<bool> next_element();
  // Consumes the closing brace or bracket.
  Status end_container();

  // An error at the current position, as the record readers report it.
  Error error_at_position(std::string message);
  // Record-level errors with the reader's position conventions.
  Error invalid_type(std::string_view expected);
  Error missing_field(std::string_view name);
  Error duplicate_field(std::string_view name);
  Error invalid_length(std::size_t len, std::string_view expected);

 private:
  enum class Frame : std::uint8_t { object_first, object_next, array_first, array_next };

  void skip_ws();
  bool at_end() const { return pos_ >= text_.size(); }
  Error error_here(std::string message);  // position of the last consumed byte
  Error error_peek(std::string message);  // position of the byte looked at
  Error eof_error(std::string_view what);
  Result<std::string> parse_string_body();  // after the opening quote
  Result<Number> parse_number();
  Status parse_literal(std::string_view rest);
  Status enter();
  Status skip_container(char close);

  std::string_view text_;
  std::size_t pos_ = 0;
  bool positions_ = true;
  int depth_ = 0;
  // Whether the current container has had its first member (for comma handling).
  std::string frames_;
};

// How error texts show a number: "integer `5`", "floating point `1.5`".
std::string describe_number(const Number& n);
// How error texts show a string: quoted with backslash escapes, as in "string \"text\"".
std::string debug_quote(std::string_view s);

// Appends " at line {} column {}" for byte offset `index` of `text`.
std::string with_position(std::string message, std::string_view text, std::size_t index);

}  // namespace movane::json
