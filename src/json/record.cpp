/*
 * Reads single JSON values into typed members for the record readers, handing any reader failure
 * up through TRY. The two optional overloads test for null first, which empties the member, and
 * otherwise read the plain type.
 */
#include "json/record.h"

#include <limits>

namespace movane::json {

Status read_into(Reader& r, std::string& out) {
  out = TRY(r.read_string());
  return {};
}

Status read_into(Reader& r, std::optional<std::string>& out) {
  if (TRY(r.read_null())) {
    out.reset();
    return {};
  }
  out = TRY(r.read_string());
  return {};
}

Status read_into(Reader& r, bool& out) {
  out = TRY(r.read_bool());
  return {};
}

Status read_into(Reader& r, std::uint64_t& out) {
  out = TRY(r.read_unsigned(std::numeric_limits<std::uint64_t>::max(), "u64"));
  return {};
}

Status read_into(Reader& r, std::optional<std::uint32_t>& out) {
  if (TRY(r.read_null())) {
    out.reset();
    return {};
  }
  // The maximum handed to read_unsigned is what keeps this narrowing cast from losing bits.
  out = static_cast<std::uint32_t>(TRY(r.read_unsigned(std::numeric_limits<std::uint32_t>::max(), "u32")));
  return {};
}

Status read_into(Reader& r, std::vector<std::string>& out) {
  TRY(r.begin_array());
  out.clear();
  while (TRY(r.next_element())) out.push_back(TRY(r.read_string()));
  return r.end_container();
}

}  // namespace movane::json
