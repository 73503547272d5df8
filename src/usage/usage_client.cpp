/*
 * Supplies the base addresses of two usage services and turns a service description into an HTTP
 * client.
 */
#include "usage/usage_client.h"

#ifndef MOVANE_CHATGPT_HOST
#define MOVANE_CHATGPT_HOST "chatgpt.com"
#endif
#ifndef MOVANE_ANTHROPIC_HOST
#define MOVANE_ANTHROPIC_HOST "api.anthropic.com"
#endif

namespace movane::usage {

UsageService chatgpt_usage_service() {
  UsageService service;
  service.base_url = "https://" MOVANE_CHATGPT_HOST;
  return service;
}

UsageService anthropic_usage_service() {
  UsageService service;
  service.base_url = "https://" MOVANE_ANTHROPIC_HOST;
  return service;
}

// A client that cannot be created comes back as the failed Result, so callers must check it before
// asking.
Result<platform::HttpClient> make_usage_client(const UsageService& service) {
  platform::HttpClientOptions options;
  options.user_agent = "Movane";
  options.timeout = service.timeout;
  options.ca_file = service.ca_file;
  return platform::HttpClient::create(std::move(options));
}

}  // namespace movane::usage
