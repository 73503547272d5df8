#pragma once
// Declarative readers for records stored as JSON objects (or, by position, as arrays): unknown
// keys are skipped, repeated keys refused, missing members defaulted or refused in declared order.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/reader.h"

namespace movane::json {

enum class Presence { required, defaulted, optional };

template <class T>
struct Field {
  std::string_view name;
  Presence presence;
  Status (*read)(Reader&, T&);
};

// Reads one record named `name` ("struct Board") with `fields` in declared order; `T{}` holds
// the defaults of defaulted and optional members.
template <class T, std::size_t N>
Result<T> read_record(Reader& r, std::string_view name, const std::array<Field<T>, N>& fields) {
  T out{};
  bool object = TRY(r.begin_record(name));
  if (object) {
    std::array<bool, N> seen{};
    while (true) {
      auto key = TRY(r.next_key());
      if (!key) break;
      std::size_t index = N;
      for (std::size_t k = 0; k < N; ++k) {
        if (fields[k].name == *key) {
          index = k;
          break;
        }
      }
      if (index < N && seen[index]) return r.duplicate_field(*key);
      TRY(r.colon());
      if (index == N) {
        TRY(r.skip_value());
        continue;
      }
      seen[index] = true;
      TRY(fields[index].read(r, out));
    }
    for (std::size_t k = 0; k < N; ++k) {
      if (!seen[k] && fields[k].presence == Presence::required) return r.missing_field(fields[k].name);
    }
  } else {
    std::string with_len = std::string(name) + " with " + std::to_string(N) + " elements";
    for (std::size_t k = 0; k < N; ++k) {
      if (TRY(r.next_element())) {
        TRY(fields[k].read(r, out));
      } else if (fields[k].presence != Presence::defaulted) {
        return r.invalid_length(k, with_len);
      }
    }
  }
  TRY(r.end_container());
  return out;
}

// Element readers for the member types records are made of.
Status read_into(Reader& r, std::string& out);
Status read_into(Reader& r, std::optional<std::string>& out);
Status read_into(Reader& r, bool& out);
Status read_into(Reader& r, std::uint64_t& out);
Status read_into(Reader& r, std::optional<std::uint32_t>& out);
Status read_into(Reader& r, std::vector<std::string>& out);

// A JSON array of records read by `read_one`.
template <class T, class ReadOne>
Status read_sequence(Reader& r, std::vector<T>& out, ReadOne read_one) {
  TRY(r.begin_array());
  out.clear();
  while (TRY(r.next_element())) out.push_back(TRY(read_one(r)));
  return r.end_container();
}

// A JSON object of string keys to values read by `read_one`; a repeated key keeps the later value.
template <class V, class ReadOne>
Status read_string_map(Reader& r, std::map<std::string, V>& out, ReadOne read_one) {
  TRY(r.begin_object());
  out.clear();
  while (true) {
    auto key = TRY(r.next_key());
    if (!key) break;
    TRY(r.colon());
    out.insert_or_assign(std::move(*key), TRY(read_one(r)));
  }
  return r.end_container();
}

}  // namespace movane::json
