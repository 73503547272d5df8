/*
 * Splits a command message from the page into its name and untouched argument text, and decides
 * which addresses may be opened outside. parse_command_call drives a Scanner over the text to find
 * where each member starts and ends, and gives only the key and the command name to nlohmann::json
 * for decoding. The Scanner's position moves forward only, so its calls have to follow the order
 * of the JSON grammar. is_openable_url stands apart from that and works on the raw address.
 */
#include "shell/call_message.h"

#include <cctype>
#include <nlohmann/json.hpp>

namespace movane::shell {
namespace {

// A tiny JSON scanner that only finds where a value ends, so that the arguments can be
// handed on byte for byte (key order, duplicates and number spelling are the reader's call).
class Scanner {
 public:
  explicit Scanner(std::string_view t) : t_(t) {}

  void ws() {
    while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\t' || t_[i_] == '\n' || t_[i_] == '\r')) ++i_;
  }
  bool eat(char c) {
    ws();
    if (i_ < t_.size() && t_[i_] == c) return ++i_, true;
    return false;
  }
  bool at_end() { return ws(), i_ == t_.size(); }
  std::size_t pos() const { return i_; }

  // Must start on the opening quote, so callers skip white space first; success leaves the
  // position just past the closing quote. A backslash steps over the next character unchecked, so
  // the inner quote of "a\"b" does not end the string.
  bool skip_string() {
    if (i_ >= t_.size() || t_[i_] != '"') return false;
    for (++i_; i_ < t_.size(); ++i_) {
      char c = t_[i_];
      if (c == '\\')
        ++i_;
      else if (c == '"')
        return ++i_, true;
      else if (static_cast<unsigned char>(c) < 0x20)
        return false;
    }
    return false;
  }

  // The depth limit bounds the recursion, so deeply nested input fails instead of exhausting the
  // stack. Numbers and literals are only measured as a run of letters, digits, '-', '+' and '.',
  // so whoever reads the arguments still has to parse them.
  bool skip_value(int depth = 0) {
    ws();
    if (i_ >= t_.size() || depth > 512) return false;
    char c = t_[i_];
    if (c == '"') return skip_string();
    if (c == '{' || c == '[') {
      char close = c == '{' ? '}' : ']';
      ++i_;
      if (eat(close)) return true;
      do {
        if (c == '{') {
          ws();
          if (!skip_string() || !eat(':')) return false;
        }
        if (!skip_value(depth + 1)) return false;
      } while (eat(','));
      return eat(close);
    }
    std::size_t start = i_;
    while (i_ < t_.size() &&
           (std::isalnum(static_cast<unsigned char>(t_[i_])) || t_[i_] == '-' || t_[i_] == '+' || t_[i_] == '.'))
      ++i_;
    return i_ > start;
  }

 private:
  std::string_view t_;
  std::size_t i_ = 0;
};

}  // namespace

std::optional<CommandCall> parse_command_call(std::string_view text) {
  Scanner s(text);
  if (!s.eat('{')) return std::nullopt;
  std::optional<std::string> name;
  std::string args = "{}";
  if (!s.eat('}')) {
    do {
      s.ws();
      std::size_t key_start = s.pos();
      if (!s.skip_string()) return std::nullopt;
      std::string_view key_text = text.substr(key_start, s.pos() - key_start);
      if (!s.eat(':')) return std::nullopt;
      s.ws();
      std::size_t value_start = s.pos();
      if (!s.skip_value()) return std::nullopt;
      std::string_view value = text.substr(value_start, s.pos() - value_start);
      auto key = nlohmann::json::parse(key_text, nullptr, false);
      if (!key.is_string()) return std::nullopt;
      if (key == "cmd") {
        auto v = nlohmann::json::parse(value, nullptr, false);
        if (!v.is_string()) return std::nullopt;
        name = v.get<std::string>();
      } else if (key == "args") {
        args = std::string(value);
      }
    } while (s.eat(','));
    if (!s.eat('}')) return std::nullopt;
  }
  if (!s.at_end() || !name) return std::nullopt;
  return CommandCall{std::move(*name), std::move(args)};
}

namespace {

std::string lower_scheme(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  std::string scheme;
  for (char c : url.substr(0, colon)) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return {};
    scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return std::isalpha(static_cast<unsigned char>(scheme[0])) ? scheme : std::string();
}

bool has_control_or_space(std::string_view s) {
  for (unsigned char c : s)
    if (c <= 0x20 || c == 0x7f) return true;
  return false;
}

}  // namespace

bool is_openable_url(std::string_view url) {
  if (url.empty() || has_control_or_space(url)) return false;
  std::string scheme = lower_scheme(url);
  // Without a scheme this is substr(1), still in range because the address is not empty; no branch
  // below then matches.
  std::string_view rest = url.substr(scheme.size() + 1);
  if (scheme == "http" || scheme == "https") {
    if (rest.substr(0, 2) != "//") return false;
    rest.remove_prefix(2);
    std::size_t end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    std::size_t at = authority.rfind('@');
    std::string_view host = at == std::string_view::npos ? authority : authority.substr(at + 1);
    return !host.empty() && host[0] != ':';
  }
  if (scheme == "mailto" || scheme == "tel") return !rest.empty();
  return false;
}

}  // namespace movane::shell
