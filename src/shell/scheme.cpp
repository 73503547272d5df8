#include "shell/scheme.h"

#include <libsoup/soup.h>

#include <string>

#include "shell/assets.h"

namespace movane::shell {
namespace {

// Scripts only from the bundle; styles may be inline because the front end's libraries
// (xterm among them) add style elements at run time.
constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; object-src 'none'; base-uri 'none'; "
    "frame-src 'none'; frame-ancestors 'none'; form-action 'none'; "
    "style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; font-src 'self' data:; "
    "connect-src 'self'; worker-src 'self' blob:; media-src 'self' blob:";

void respond(WebKitURISchemeRequest* request, int status, const char* reason, std::string_view bytes,
             std::string_view mime_type) {
  // The stream does not copy the bytes and has no free function, so they must stay valid until
  // WebKit has read them, which may be after this function returns. A literal, as the 404 passes,
  // does.
  GInputStream* stream = g_memory_input_stream_new_from_data(bytes.data(), static_cast<gssize>(bytes.size()), nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(bytes.size()));
  webkit_uri_scheme_response_set_status(response, status, reason);
  std::string type(mime_type);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", kContentSecurityPolicy);
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "app://localhost");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // Drops this function's own references; the request keeps what it still needs.
  g_object_unref(response);
  g_object_unref(stream);
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  bool ours = parsed && g_strcmp0(g_uri_get_host(parsed), "localhost") == 0 && g_uri_get_port(parsed) == -1;
  std::string path = parsed ? g_uri_get_path(parsed) : "";
  if (parsed) g_uri_unref(parsed);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  // A null method is let through as a plain read.
  if (method && g_strcmp0(method, "GET") != 0 && g_strcmp0(method, "HEAD") != 0) ours = false;
  // A refused request and a missing asset get the same 404.
  auto asset = ours ? find_asset(path) : std::nullopt;
  if (!asset) {
    respond(request, 404, "Not Found", "Not found", "text/plain; charset=utf-8");
    return;
  }
  respond(request, 200, "OK", asset->bytes, asset->mime_type);
}

}  // namespace

void register_app_scheme(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, kAppScheme, serve, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // The pages then count as secure content, not as mixed content beside https.
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);
}

}  // namespace movane::shell
