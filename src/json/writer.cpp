/*
 * Builds JSON text in one growing string. before_value runs ahead of each key and value and places
 * commas, line breaks and indents, guided by has_members_, a stack with one flag per open
 * container, and after_key_, which marks a key awaiting its value. Begin and end calls must
 * balance, because close pops the innermost flag.
 */
#include "json/writer.h"

#include "platform/unicode.h"

namespace movane::json {

void append_quoted(std::string& out, std::string_view value) {
  static constexpr char digits[] = "0123456789abcdef";
  out.push_back('"');
  for (std::size_t i = 0; i < value.size();) {
    unsigned char c = static_cast<unsigned char>(value[i]);
    if (c >= 0x80) {
      // A length of 0 marks a byte that starts no valid sequence. One U+FFFD replaces that byte
      // and scanning resumes at the next, so readable text after it is kept.
      std::size_t n = platform::utf8_sequence_length(value, i);
      if (n == 0) {
        out += "\xEF\xBF\xBD";
        ++i;
      } else {
        out.append(value.substr(i, n));
        i += n;
      }
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(digits[c >> 4]);
          out.push_back(digits[c & 0xF]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
    ++i;
  }
  out.push_back('"');
}

std::string quoted(std::string_view value) {
  std::string out;
  append_quoted(out, value);
  return out;
}

void Writer::newline_indent(std::size_t depth) {
  out_.push_back('\n');
  out_.append(depth * 2, ' ');
}

void Writer::before_value() {
  // A value after its key stays on the same line, and the comma was already settled when the key
  // was written.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (has_members_.empty()) return;
  if (has_members_.back()) out_.push_back(',');
  has_members_.back() = true;
  if (pretty_) newline_indent(has_members_.size());
}

void Writer::begin_object() {
  before_value();
  out_.push_back('{');
  has_members_.push_back(false);
}

void Writer::end_object() { close('}'); }

void Writer::begin_array() {
  before_value();
  out_.push_back('[');
  has_members_.push_back(false);
}

void Writer::end_array() { close(']'); }

void Writer::close(char bracket) {
  bool any = has_members_.back();
  has_members_.pop_back();
  // The flag is popped first, so the bracket lines up with the parent's depth; an empty container
  // stays on one line as {} or [].
  if (pretty_ && any) newline_indent(has_members_.size());
  out_.push_back(bracket);
}

void Writer::key(std::string_view name) {
  before_value();
  append_quoted(out_, name);
  out_ += pretty_ ? ": " : ":";
  // Set last, because the before_value call above would otherwise consume it.
  after_key_ = true;
}

void Writer::string(std::string_view value) {
  before_value();
  append_quoted(out_, value);
}

void Writer::number(std::uint64_t value) {
  before_value();
  out_ += std::to_string(value);
}

void Writer::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
}

void Writer::null() {
  before_value();
  out_ += "null";
}

void Writer::optional_string(const std::string* value) {
  if (value)
    string(*value);
  else
    null();
}

void Writer::raw(std::string_view json_text) {
  before_value();
  out_.append(json_text);
}

}  // namespace movane::json
