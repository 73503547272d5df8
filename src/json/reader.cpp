/*
 * Walks JSON text front to back and hands out one value, key or element per call instead of
 * building a tree. Typed reads peek past whitespace, branch on the first byte and move pos_ beyond
 * what they take. Opening a container raises depth_ and pushes a frame, and end_container undoes
 * both, so calls must nest: begin, then next_key, colon and a value, or next_element and a value,
 * then end. Error positions come from pos_, so how far it has moved when a check fails decides the
 * reported column.
 */
#include "json/reader.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "json/bounded.h"
#include "platform/unicode.h"

namespace movane::json {
namespace {

// Shared with the bounded parser, so both accept 128 levels and refuse the 129th.
constexpr int kMaxDepth = kMaxNesting;

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The size of the code point picks 1 to 4 bytes: 0xE9 takes the second branch and becomes C3 A9.
// Surrogates are not checked here; parse_string_body combines or refuses them before it calls.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The shortest digits that read back as `v`, written without exponent and always with a
// decimal point ("1e20" is "100000000000000000000.0").
std::string shortest_fixed(double v) {
  // The shortest scientific form of a double has at most 24 characters, so the buffer cannot run
  // out. The value must be finite: "inf" has no exponent to split off, and describe_number handles
  // it before calling.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string sci(buf, r.ptr);
  std::string sign;
  if (!sci.empty() && sci[0] == '-') {
    sign = "-";
    sci.erase(0, 1);
  }
  auto e = sci.find('e');
  int exponent = std::stoi(sci.substr(e + 1));
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits.push_back(c);
  // digits d0 d1 d2 ... with the point after d0, shifted by exponent.
  int point = 1 + exponent;
  // Three cases by where the point falls. 1.5e-3 has digits 15 and point -2, giving 0.0015; 1.5e3
  // has point 4 and is padded to 1500.0; 1.25e1 has point 2 and splits 125 into 12.5.
  std::string out;
  if (point <= 0) {
    out = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    out = digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0') + ".0";
  } else {
    out = digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
  }
  return sign + out;
}

}  // namespace

std::string with_position(std::string message, std::string_view text, std::size_t index) {
  index = std::min(index, text.size());
  std::size_t start_of_line = 0;
  std::size_t line = 1;
  for (std::size_t k = 0; k < index; ++k) {
    if (text[k] == '\n') {
      ++line;
      start_of_line = k + 1;
    }
  }
  message += " at line " + std::to_string(line) + " column " + std::to_string(index - start_of_line);
  return message;
}

// The kind says which of the three fields holds the value; the other two keep their zero.
std::string describe_number(const Number& n) {
  switch (n.kind) {
    case Number::Kind::unsigned_int:
      return "integer `" + std::to_string(n.u) + "`";
    case Number::Kind::signed_int:
      return "integer `" + std::to_string(n.i) + "`";
    case Number::Kind::floating: {
      if (!std::isfinite(n.f))
        return std::string("floating point `") + (std::isnan(n.f) ? "NaN" : n.f > 0 ? "inf" : "-inf") + "`";
      return "floating point `" + shortest_fixed(n.f) + "`";
    }
  }
  return {};
}

std::string debug_quote(std::string_view s) {
  std::string out = "\"";
  // Unsigned, so bytes of 0x80 and above do not turn negative and match the control test; UTF-8
  // text passes through unchanged.
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          static constexpr char digits[] = "0123456789abcdef";
          out += "\\u{";
          // No leading zero is written: byte 0x1b shows the digits 1b, byte 0x07 just 7.
          if (c >= 0x10) out.push_back(digits[c >> 4]);
          out.push_back(digits[c & 0xF]);
          out += "}";
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out += "\"";
  return out;
}

Reader::Reader(std::string_view text, bool positions) : text_(text), positions_(positions) {}

void Reader::skip_ws() {
  while (pos_ < text_.size() && is_ws(text_[pos_])) ++pos_;
}

// Whitespace is consumed for good, the byte itself is not. The unsigned cast keeps byte 0xFF apart
// from the -1 that means the end.
int Reader::peek() {
  skip_ws();
  return at_end() ? -1 : static_cast<unsigned char>(text_[pos_]);
}

Error Reader::error_at_position(std::string message) { return error_here(std::move(message)); }

Error Reader::error_here(std::string message) {
  if (!positions_) return fail(std::move(message));
  return fail(with_position(std::move(message), text_, pos_));
}

// The looked-at byte is not consumed yet, so one is added to get the column that error_here would
// give after taking it. At the end of the text there is no such byte, hence the cap.
Error Reader::error_peek(std::string message) {
  if (!positions_) return fail(std::move(message));
  return fail(with_position(std::move(message), text_, std::min(text_.size(), pos_ + 1)));
}

Error Reader::eof_error(std::string_view what) { return error_peek("EOF while parsing " + std::string(what)); }

Status Reader::finish() {
  skip_ws();
  if (!at_end()) return error_peek("trailing characters");
  return {};
}

// The caller has already consumed the first letter. A wrong byte is consumed before the error so
// that the column lands on it: "nul1" fails at column 4. What follows the literal is left for the
// next call to judge.
Status Reader::parse_literal(std::string_view rest) {
  for (char want : rest) {
    if (at_end()) return eof_error("a value");
    if (text_[pos_] != want) {
      ++pos_;
      return error_here("expected ident");
    }
    ++pos_;
  }
  return {};
}

// Each turn appends one decoded escape or one whole UTF-8 sequence, until an unescaped quote is
// consumed. The result therefore holds decoded text, not the source spelling.
Result<std::string> Reader::parse_string_body() {
  std::string out;
  while (true) {
    if (at_end()) return eof_error("a string");
    char c = text_[pos_];
    if (c == '"') {
      ++pos_;
      return out;
    }
    if (c == '\\') {
      ++pos_;
      if (at_end()) return eof_error("a string");
      char e = text_[pos_++];
      switch (e) {
        case '"':
          out.push_back('"');
          break;
        case '\\':
          out.push_back('\\');
          break;
        case '/':
          out.push_back('/');
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u': {
          // Each digit is consumed before it is tested, so a bad one is the byte the error points
          // at. The outer code calls this a second time for the low half of a pair.
          auto read_hex4 = [&]() -> Result<std::uint32_t> {
            std::uint32_t v = 0;
            for (int k = 0; k < 4; ++k) {
              if (at_end()) return eof_error("a string");
              int h = hex_value(text_[pos_++]);
              if (h < 0) return error_here("invalid escape");
              v = (v << 4) | static_cast<std::uint32_t>(h);
            }
            return v;
          };
          std::uint32_t cp = TRY(read_hex4());
          // A low half is valid only after a high half, and that case is consumed further down, so
          // one met here stands alone.
          if (cp >= 0xDC00 && cp <= 0xDFFF) return error_here("lone leading surrogate in hex escape");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            // The length test comes first to keep both lookups inside the text.
            if (pos_ + 1 >= text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
              if (pos_ < text_.size()) ++pos_;
              return error_here("unexpected end of hex escape");
            }
            pos_ += 2;
            std::uint32_t low = TRY(read_hex4());
            if (low < 0xDC00 || low > 0xDFFF) return error_here("lone leading surrogate in hex escape");
            // Each half carries 10 bits. For D83D DE00 the high part is 0x3D << 10 = 0xF400, the
            // low part 0x200, and with 0x10000 the sum is 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          append_utf8(out, cp);
          break;
        }
        default:
          return error_here("invalid escape");
      }
      continue;
    }
    if (static_cast<unsigned char>(c) < 0x20) {
      ++pos_;
      return error_here("control character (\\u0000-\\u001F) found while parsing a string");
    }
    // A length of 0 means no valid sequence starts here. It has to end the loop, since adding it
    // to pos_ would never advance.
    std::size_t n = platform::utf8_sequence_length(text_, pos_);
    if (n == 0) {
      ++pos_;
      return error_here("invalid unicode code point");
    }
    out.append(text_.substr(pos_, n));
    pos_ += n;
  }
}

// Checks the grammar byte by byte first, then converts the accepted piece. Callers must have
// peeked a minus sign or a digit, because the first byte is read without a bounds test.
Result<Number> Reader::parse_number() {
  std::size_t start = pos_;
  bool negative = false;
  if (text_[pos_] == '-') {
    negative = true;
    ++pos_;
    if (at_end()) return eof_error("a value");
  }
  // False past the end as well, so the digit loops need no bounds test of their own.
  auto digit = [&](std::size_t k) { return k < text_.size() && text_[k] >= '0' && text_[k] <= '9'; };
  if (!digit(pos_)) {
    ++pos_;
    return error_here("invalid number");
  }
  if (text_[pos_] == '0') {
    ++pos_;
    // A leading zero must be the whole integer part: "0.5" goes on, "01" fails at column 2.
    if (digit(pos_)) {
      ++pos_;
      return error_here("invalid number");
    }
  } else {
    while (digit(pos_)) ++pos_;
  }
  bool integral = true;
  if (pos_ < text_.size() && text_[pos_] == '.') {
    integral = false;
    ++pos_;
    if (!digit(pos_)) {
      // Text that stops after the point is reported as cut short, while a wrong byte, as in "1.x",
      // is consumed and reported as invalid.
      if (at_end()) return eof_error("a value");
      ++pos_;
      return error_here("invalid number");
    }
    while (digit(pos_)) ++pos_;
  }
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    integral = false;
    ++pos_;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (!digit(pos_)) {
      if (at_end()) return eof_error("a value");
      ++pos_;
      return error_here("invalid number");
    }
    while (digit(pos_)) ++pos_;
  }
  std::string_view lexeme = text_.substr(start, pos_ - start);
  Number n;
  // An integer that overflows its type is not an error but falls through to the double below:
  // 18446744073709551616, one above the largest u64, becomes floating.
  if (integral) {
    if (!negative) {
      auto r = std::from_chars(lexeme.data(), lexeme.data() + lexeme.size(), n.u);
      if (r.ec == std::errc()) {
        n.kind = Number::Kind::unsigned_int;
        return n;
      }
    } else {
      auto r = std::from_chars(lexeme.data(), lexeme.data() + lexeme.size(), n.i);
      if (r.ec == std::errc()) {
        n.kind = Number::Kind::signed_int;
        return n;
      }
    }
  }
  n.kind = Number::Kind::floating;
  // strtod needs a terminating zero, which a view into the text does not have.
  std::string copy(lexeme);
  n.f = std::strtod(copy.c_str(), nullptr);
  // An overflow such as 1e400 turns into infinity and is refused, so a parsed Number is always
  // finite.
  if (!std::isfinite(n.f)) return error_here("number out of range");
  return n;
}

// Reads the offending scalar in full, both to show it in the message and to put the position at
// its end: `true` where a string was wanted fails at column 4. Arrays and objects are only named,
// with the bracket left unconsumed. If the scalar is itself malformed, its own error is returned
// instead.
Error Reader::invalid_type(std::string_view expected) {
  int c = peek();
  std::string unexpected;
  switch (c) {
    case -1:
      return eof_error("a value");
    case 'n':
      ++pos_;
      if (auto s = parse_literal("ull"); !s) return std::move(s).take_error();
      unexpected = "null";
      break;
    case 't':
      ++pos_;
      if (auto s = parse_literal("rue"); !s) return std::move(s).take_error();
      unexpected = "boolean `true`";
      break;
    case 'f':
      ++pos_;
      if (auto s = parse_literal("alse"); !s) return std::move(s).take_error();
      unexpected = "boolean `false`";
      break;
    case '"': {
      ++pos_;
      auto s = parse_string_body();
      if (!s) return std::move(s).take_error();
      unexpected = "string " + debug_quote(*s);
      break;
    }
    case '[':
      unexpected = "sequence";
      break;
    case '{':
      unexpected = "map";
      break;
    default:
      if (c == '-' || (c >= '0' && c <= '9')) {
        auto n = parse_number();
        if (!n) return std::move(n).take_error();
        unexpected = describe_number(*n);
        break;
      }
      return error_peek("expected value");
  }
  return error_here("invalid type: " + unexpected + ", expected " + std::string(expected));
}

Result<std::string> Reader::read_string(std::string_view expected) {
  int c = peek();
  if (c == -1) return eof_error("a value");
  if (c != '"') return invalid_type(expected);
  ++pos_;
  return parse_string_body();
}

Result<bool> Reader::read_bool(std::string_view expected) {
  int c = peek();
  if (c == -1) return eof_error("a value");
  if (c == 't') {
    ++pos_;
    TRY(parse_literal("rue"));
    return true;
  }
  if (c == 'f') {
    ++pos_;
    TRY(parse_literal("alse"));
    return false;
  }
  return invalid_type(expected);
}

// The number is parsed before it is judged, so the position is its end. With max 65535, 70000 and
// -1 are invalid values, while 5.0 is an invalid type because a fraction makes it floating.
// Integers too large for u64 are floating too and fail the same way.
Result<std::uint64_t> Reader::read_unsigned(std::uint64_t max, std::string_view expected) {
  int c = peek();
  if (c == -1) return eof_error("a value");
  if (c != '-' && !(c >= '0' && c <= '9')) return invalid_type(expected);
  Number n = TRY(parse_number());
  switch (n.kind) {
    case Number::Kind::unsigned_int:
      if (n.u > max) return error_here("invalid value: " + describe_number(n) + ", expected " + std::string(expected));
      return n.u;
    case Number::Kind::signed_int:
      return error_here("invalid value: " + describe_number(n) + ", expected " + std::string(expected));
    case Number::Kind::floating:
      return error_here("invalid type: " + describe_number(n) + ", expected " + std::string(expected));
  }
  return n.u;
}

// Any other start, the end of the text included, gives false and leaves the value in place for a
// typed read. Once an "n" is seen the read is committed, and a misspelled null is an error.
Result<bool> Reader::read_null() {
  int c = peek();
  if (c != 'n') return false;
  ++pos_;
  TRY(parse_literal("ull"));
  return true;
}

// Runs before the bracket is consumed, so the error points at the bracket that went too deep. It
// also bounds the recursion between skip_value and skip_container.
Status Reader::enter() {
  if (++depth_ > kMaxDepth) return error_peek("recursion limit exceeded");
  return {};
}

Result<bool> Reader::begin_record(std::string_view expected) {
  int c = peek();
  if (c == -1) return eof_error("a value");
  if (c != '{' && c != '[') return invalid_type(expected);
  TRY(enter());
  ++pos_;
  // The frame starts in its "first" state, which tells the next call that no comma is due yet. The
  // returned bool tells the caller whether to go on with next_key or next_element.
  frames_.push_back(c == '{' ? static_cast<char>(Frame::object_first) : static_cast<char>(Frame::array_first));
  return c == '{';
}

Status Reader::begin_object(std::string_view expected) {
  int c = peek();
  if (c == -1) return eof_error("a value");
  if (c != '{') return invalid_type(expected);
  TRY(enter());
  ++pos_;
  frames_.push_back(static_cast<char>(Frame::object_first));
  return {};
}

Status Reader::begin_array(std::string_view expected) {
  int c = peek();
  if (c == -1) return eof_error("a value");
  if (c != '[') return invalid_type(expected);
  TRY(enter());
  ++pos_;
  frames_.push_back(static_cast<char>(Frame::array_first));
  return {};
}

// Needs an open object on top of frames_. Before the first key a comma is not accepted; before
// later ones it is required and consumed, so a missing comma is reported at the byte found in its
// place.
Result<std::optional<std::string>> Reader::next_key() {
  bool first = static_cast<Frame>(frames_.back()) == Frame::object_first;
  int c = peek();
  if (c == '}') return std::optional<std::string>{};
  if (c == -1) return eof_error("an object");
  if (c == ',' && !first) {
    ++pos_;
    c = peek();
  } else if (first) {
    // Set before the key is read, so each later call for this object expects a comma or the brace.
    frames_.back() = static_cast<char>(Frame::object_next);
  } else {
    return error_peek("expected `,` or `}`");
  }
  if (c == '"') {
    ++pos_;
    // The colon is left for colon(): a repeated key is refused before it is looked at.
    return std::optional<std::string>{TRY(parse_string_body())};
  }
  // Reached only after a comma was taken, since a brace without one has already returned above.
  if (c == '}') return error_peek("trailing comma");
  if (c == -1) return eof_error("a value");
  return error_peek("key must be a string");
}

// For [1,2] the calls give true at 1, then true at 2 with the comma consumed, then false at the
// bracket. The caller must read or skip the element between calls, because only the separator is
// handled here.
Result<bool> Reader::next_element() {
  bool first = static_cast<Frame>(frames_.back()) == Frame::array_first;
  int c = peek();
  if (c == ']') return false;
  if (c == -1) return eof_error("a list");
  if (c == ',' && !first) {
    ++pos_;
    c = peek();
  } else if (first) {
    frames_.back() = static_cast<char>(Frame::array_next);
  } else {
    return error_peek("expected `,` or `]`");
  }
  if (c == ']') return error_peek("trailing comma");
  if (c == -1) return eof_error("a value");
  return true;
}

// May be called before next_key or next_element has reported the end, as when a fixed number of
// elements was read; anything left over is then an error. The frame and depth_ are dropped only
// when the closing byte matches.
Status Reader::end_container() {
  bool object = static_cast<Frame>(frames_.back()) == Frame::object_first ||
                static_cast<Frame>(frames_.back()) == Frame::object_next;
  int c = peek();
  if (object) {
    if (c == '}') {
      ++pos_;
    } else if (c == ',') {
      return error_peek("trailing comma");
    } else if (c == -1) {
      return eof_error("an object");
    } else {
      return error_peek("trailing characters");
    }
  } else {
    if (c == ']') {
      ++pos_;
    } else if (c == ',') {
      // The comma is taken so the byte behind it can be seen: [1,] has a trailing comma, while
      // [1,2] closed after one element has trailing characters.
      ++pos_;
      return peek() == ']' ? error_peek("trailing comma") : error_peek("trailing characters");
    } else if (c == -1) {
      return eof_error("a list");
    } else {
      return error_peek("trailing characters");
    }
  }
  frames_.pop_back();
  --depth_;
  return {};
}

// Expects the container to be open already. Keys are read and dropped without comparison, so
// repeated keys pass here.
Status Reader::skip_container(char close) {
  if (close == '}') {
    while (true) {
      auto key = TRY(next_key());
      if (!key) break;
      TRY(colon());
      TRY(skip_value());
    }
  } else {
    while (TRY(next_element())) TRY(skip_value());
  }
  return end_container();
}

// Strings and numbers are parsed in full and thrown away, so skipped values meet the same syntax
// rules as values that are read.
Status Reader::skip_value() {
  int c = peek();
  switch (c) {
    case -1:
      return eof_error("a value");
    case 'n':
      ++pos_;
      return parse_literal("ull");
    case 't':
      ++pos_;
      return parse_literal("rue");
    case 'f':
      ++pos_;
      return parse_literal("alse");
    case '"': {
      ++pos_;
      auto s = parse_string_body();
      if (!s) return std::move(s).take_error();
      return {};
    }
    case '{':
      TRY(begin_object());
      return skip_container('}');
    case '[':
      TRY(begin_array());
      return skip_container(']');
    default:
      if (c == '-' || (c >= '0' && c <= '9')) {
        auto n = parse_number();
        if (!n) return std::move(n).take_error();
        return {};
      }
      return error_peek("expected value");
  }
}

Error Reader::missing_field(std::string_view name) {
  // The closing brace is next: it is consumed before the fault is reported.
  if (peek() == '}') ++pos_;
  return error_here("missing field `" + std::string(name) + "`");
}

// Moves over whitespace but not the colon, so the position is the last byte before it.
Error Reader::duplicate_field(std::string_view name) {
  skip_ws();
  return error_here("duplicate field `" + std::string(name) + "`");
}

// Here len is the count of elements found. The bracket is consumed when it is next, so [1] with
// two elements expected fails at column 3.
Error Reader::invalid_length(std::size_t len, std::string_view expected) {
  if (peek() == ']') ++pos_;
  return error_here("invalid length " + std::to_string(len) + ", expected " + std::string(expected));
}

Status Reader::colon() {
  int c = peek();
  if (c == ':') {
    ++pos_;
    return {};
  }
  // Text ending after a key is an unfinished object, not a missing colon.
  if (c == -1) return eof_error("an object");
  return error_peek("expected `:`");
}

}  // namespace movane::json
