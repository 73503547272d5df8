#pragma once
#include <string>

#include "platform/result.h"

namespace movane::models {

// The trimmed ID (empty: the provider's default), or the refusal sentence.
Result<std::string> validate_model_id(const std::string& text);

}  // namespace movane::models
