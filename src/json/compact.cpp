/*
 * Dumps with indent -1, which keeps the text on one line, and replaces invalid UTF-8 instead of
 * throwing.
 */
#include "json/compact.h"

namespace movane::json {

std::string compact_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string compact_text(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace movane::json
