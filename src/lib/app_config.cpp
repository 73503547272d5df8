/*
 * Turns the build's updater macros into JSON, splitting endpoints at semicolons and dropping empty
 * pieces, so a;;b gives two entries.
 */
#include "lib/app_config.h"

#include <sstream>

namespace movane::lib {

nlohmann::json updater_plugin_config() {
  nlohmann::json endpoints = nlohmann::json::array();
  std::stringstream list(MOVANE_UPDATE_ENDPOINTS);
  std::string item;
  while (std::getline(list, item, ';'))
    if (!item.empty()) endpoints.push_back(item);
  return {{"pubkey", MOVANE_UPDATE_PUBKEY}, {"endpoints", endpoints}};
}

}  // namespace movane::lib
