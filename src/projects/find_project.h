#pragma once
#include <string>

#include "platform/result.h"
#include "store/records.h"

namespace movane::projects {

// A copy of the sidebar project with this id ("Project not found. Open its folder again.").
Result<store::Project> find_project(const std::string& project_id);

}  // namespace movane::projects
