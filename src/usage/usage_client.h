#pragma once
// The HTTPS service a usage reader asks, and the client it asks with.
#include <chrono>
#include <string>

#include "platform/http_client.h"
#include "platform/result.h"

namespace movane::usage {

struct UsageService {
  // "https://host[:port]", no trailing slash.
  std::string base_url;
  // Empty: the system's certificate store. Only tests set it.
  std::string ca_file;
  std::chrono::milliseconds timeout{10000};
};

// The compiled-in services; their hosts are build settings.
UsageService chatgpt_usage_service();
UsageService anthropic_usage_service();

// A new client per reading: user agent "Movane", the service's time-out, no redirects.
Result<platform::HttpClient> make_usage_client(const UsageService& service);

}  // namespace movane::usage
