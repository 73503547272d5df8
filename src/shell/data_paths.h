#pragma once
// Where the application keeps its data: $XDG_DATA_HOME (absolute), else ~/.local/share,
// joined with the application identifier.
#include <string>

namespace movane::shell {

// Empty when neither XDG_DATA_HOME nor HOME gives an absolute folder.
std::string data_directory(const std::string& identifier);

}  // namespace movane::shell
