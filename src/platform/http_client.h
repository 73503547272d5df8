#pragma once
// A small blocking HTTPS client over libcurl: TLS verified against the system's certificate
// store, one overall time-out, redirects answered as their status code, never logged.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace movane::platform {

struct HttpHeader {
  std::string name;
  std::string value;
  // A secret (a bearer token): kept out of every text the client produces.
  bool sensitive = false;
};

struct HttpClientOptions {
  std::string user_agent;
  // From connecting to the end of the response body.
  std::chrono::milliseconds timeout{10000};
  // Trust anchors replacing the system store. Empty in the application; tests point it at
  // the certificate of their loopback server's own authority.
  std::string ca_file;
};

struct HttpResponse {
  long status = 0;
  std::string body;
  // False when the status line arrived but the body did not arrive whole.
  bool body_complete = true;
};

// Header values may not carry CR, LF or any other control character, so text read from a
// file can never add a header line of its own.
bool is_valid_header_value(const std::string& value);
bool is_valid_header_name(const std::string& name);

// Replaces every occurrence of each secret by "[redacted]", then cuts the text to at most
// `max_bytes` (on a UTF-8 boundary). Redacting first keeps a cut from leaving part of a secret.
std::string redact_then_cut(std::string text, const std::vector<std::string>& secrets, std::size_t max_bytes);

class HttpClient {
 public:
  static Result<HttpClient> create(HttpClientOptions options);

  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient();

  // GET of an https:// URL. An error when no status line arrived: a refused header, a
  // connection or TLS failure, or the time-out.
  Result<HttpResponse> get(const std::string& url, const std::vector<HttpHeader>& headers);

  // GET whose body goes to `chunk` as it arrives instead of into memory; the answered
  // response's body stays empty. `start` runs once, before the first chunk, with the status and
  // the announced length (-1 when none); either returning false aborts the transfer.
  struct Stream {
    std::function<bool(long status, long long content_length)> start;
    std::function<bool(std::string_view chunk)> chunk;
  };
  Result<HttpResponse> get_streamed(const std::string& url, const std::vector<HttpHeader>& headers,
                                    const Stream& stream);

 private:
  struct Impl;
  Result<HttpResponse> perform(const std::string& url, const std::vector<HttpHeader>& headers, const Stream* stream);
  explicit HttpClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace movane::platform
