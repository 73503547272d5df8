/*
 * Sends HTTPS GET requests through one libcurl handle and either collects the body or passes it on
 * in pieces. Both public calls end in perform, which checks the headers, sets every option afresh,
 * runs the transfer and sorts the outcome into a full response, a response with a broken body, or
 * an error. Values of sensitive headers are removed from the error text. A client's calls share
 * its handle, so they must not overlap.
 */
#include "platform/http_client.h"

#include "platform/redact.h"

#include <curl/curl.h>

#include <mutex>

namespace movane::platform {
namespace {

constexpr std::size_t kMaxErrorBytes = 300;

// libcurl's global set-up has to come before the first handle, and call_once keeps two threads
// from running it together.
void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct SlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistFree>;

struct EasyFree {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using Easy = std::unique_ptr<CURL, EasyFree>;

// curl reads any return value other than the byte count it offered as a failed write and ends the
// transfer.
std::size_t append_body(char* data, std::size_t size, std::size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

bool is_token_char(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  // Setting bit 0x20 folds upper case to lower: 'A' (0x41) becomes 'a' (0x61).
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  static constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
  return extra.find(static_cast<char>(c)) != std::string_view::npos;
}

Result<Slist> header_list(const std::vector<HttpHeader>& headers) {
  Slist list;
  auto add = [&](const std::string& line) -> bool {
    // The append returns the head of the same list, so the old pointer is released before the
    // reset; otherwise the reset would free nodes still in use. If it fails, `list` still owns
    // what was built.
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (!next) return false;
    (void)list.release();
    list.reset(next);
    return true;
  };
  for (const auto& h : headers) {
    if (!is_valid_header_name(h.name)) return fail("The request header name is not valid.");
    if (!is_valid_header_value(h.value)) return fail("The value of the request header " + h.name + " is not valid.");
    // "Name;" is curl's form for a header sent with an empty value.
    std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
    if (!add(line)) return fail("Out of memory building the request.");
  }
  // curl's own Accept header is not part of the request we mean to send.
  if (!add("Accept:")) return fail("Out of memory building the request.");
  return list;
}

std::vector<std::string> secrets_of(const std::vector<HttpHeader>& headers) {
  std::vector<std::string> out;
  for (const auto& h : headers)
    if (h.sensitive && !h.value.empty()) out.push_back(h.value);
  return out;
}

}  // namespace

// Refusing control bytes keeps CR and LF out, so a value cannot end its line and add another
// header. Tab is refused too; an empty value and bytes from 0x80 up pass.
bool is_valid_header_value(const std::string& value) {
  for (unsigned char c : value)
    if (c < 0x20 || c == 0x7f) return false;
  return true;
}

bool is_valid_header_name(const std::string& name) {
  if (name.empty()) return false;
  for (unsigned char c : name)
    if (!is_token_char(c)) return false;
  return true;
}

// The order matters: cutting first could split a secret at the limit, and the remaining half would
// no longer match.
std::string redact_then_cut(std::string text, const std::vector<std::string>& secrets, std::size_t max_bytes) {
  for (const auto& secret : secrets) text = redact_secret(text, secret);
  return utf8_byte_prefix(text, max_bytes);
}

struct HttpClient::Impl {
  HttpClientOptions options;
  Easy easy;
};

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
// Defaulted here, where Impl is complete, because unique_ptr needs the full type to delete it.
HttpClient::~HttpClient() = default;

Result<HttpClient> HttpClient::create(HttpClientOptions options) {
  global_init_once();
  Easy easy(curl_easy_init());
  if (!easy) return fail("Could not create the HTTP client.");
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  impl->easy = std::move(easy);
  return HttpClient(std::move(impl));
}

Result<HttpResponse> HttpClient::get(const std::string& url, const std::vector<HttpHeader>& headers) {
  return perform(url, headers, nullptr);
}

Result<HttpResponse> HttpClient::get_streamed(const std::string& url, const std::vector<HttpHeader>& headers,
                                              const Stream& stream) {
  return perform(url, headers, &stream);
}

namespace {

// Lives on perform's stack for one transfer. `aborted` tells a stop asked for by the caller from a
// network failure.
struct StreamState {
  CURL* handle;
  const HttpClient::Stream* stream;
  bool started = false;
  bool aborted = false;
};

// Calls the caller's start at most once, before the first chunk. The length stays -1 when the
// server did not give one.
bool start_stream(StreamState& s) {
  if (s.started) return true;
  s.started = true;
  long status = 0;
  curl_off_t length = -1;
  curl_easy_getinfo(s.handle, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_getinfo(s.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  if (!s.stream->start(status, static_cast<long long>(length))) s.aborted = true;
  return !s.aborted;
}

std::size_t stream_body(char* data, std::size_t size, std::size_t count, void* target) {
  auto& s = *static_cast<StreamState*>(target);
  // Returning 0 for a piece that holds data makes curl stop the transfer.
  if (!start_stream(s)) return 0;
  if (!s.stream->chunk(std::string_view(data, size * count))) {
    s.aborted = true;
    return 0;
  }
  return size * count;
}

}  // namespace

Result<HttpResponse> HttpClient::perform(const std::string& url, const std::vector<HttpHeader>& headers,
                                         const Stream* stream) {
  Slist list = TRY(header_list(headers));
  CURL* h = impl_->easy.get();
  // Clears the options of the last call, including pointers to its locals, but keeps open
  // connections for reuse.
  curl_easy_reset(h);
  HttpResponse response;
  char errbuf[CURL_ERROR_SIZE] = {0};
  const auto& o = impl_->options;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  // A redirect comes back as an ordinary 3xx response, so the request headers are not sent on to
  // another address.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps curl from using signals for timeouts, which would affect the other threads of the
  // process.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // Limits the whole transfer, body included, not just the connection.
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(o.timeout.count()));
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!o.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, o.ca_file.c_str());
  curl_easy_setopt(h, CURLOPT_USERAGENT, o.user_agent.c_str());
  // curl keeps only the pointer, so `list` has to live until the transfer is over.
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());
  StreamState state{h, stream};
  if (stream) {
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, stream_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &state);
  } else {
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, append_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &response.body);
  }
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);

  CURLcode code = curl_easy_perform(h);
  // An empty body still starts the stream, so the caller always learns the status.
  if (stream && code == CURLE_OK && !start_stream(state)) code = CURLE_WRITE_ERROR;
  // Tested before the status: a stopped transfer has usually received one and would otherwise pass
  // for a response with a broken body.
  if (state.aborted) {
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    return fail("The transfer was stopped.");
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  // errbuf is local to this call while the handle lives on, so the handle must let go of it.
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  if (code == CURLE_OK) {
    response.status = status;
    return response;
  }
  // For example, a connection lost halfway through a 200 answer gives status 200 with
  // body_complete false, not an error. Callers have to look at both.
  if (status != 0) {
    // The status line arrived; only the body broke off.
    response.status = status;
    response.body_complete = false;
    return response;
  }
  // curl may leave the buffer empty, and then its general text for the code is used.
  std::string detail = errbuf[0] ? errbuf : curl_easy_strerror(code);
  return fail(redact_then_cut("The request failed: " + detail, secrets_of(headers), kMaxErrorBytes));
}

}  // namespace movane::platform
