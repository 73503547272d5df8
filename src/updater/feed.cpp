/*
 * Turns the feed's text into a Release, stopping with a message at the first requirement that is
 * not met. Size and nesting are checked on the raw text before the parser builds anything from it.
 */
#include "updater/feed.h"

#include "json/bounded.h"

namespace movane::updater {
namespace {

// A value of the wrong type counts as absent: a numeric "version" refuses the feed, while numeric
// "notes" are just left out.
std::optional<std::string> optional_text(const nlohmann::json& j, const char* key) {
  if (!j.contains(key) || !j[key].is_string()) return std::nullopt;
  return j[key].get<std::string>();
}

}  // namespace

std::string feed_too_large() { return "The update feed is larger than 1 MiB, so it was not read."; }

Result<Release> parse_feed(const std::string& body, const std::string& platform) {
  if (body.size() > kMaxFeedBytes) return fail(feed_too_large());
  if (!json::nesting_within_limit(body)) return fail("The update feed nests too deeply to be read.");
  // The false turns exceptions off, so malformed text comes back as a discarded value.
  auto doc = nlohmann::json::parse(body, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return fail("The update feed is not a JSON object.");
  Release r;
  auto version = optional_text(doc, "version");
  if (!version || version->empty()) return fail("The update feed names no version.");
  r.version = *version;
  r.notes = optional_text(doc, "notes");
  r.date = optional_text(doc, "pub_date");
  if (!doc.contains("platforms") || !doc["platforms"].is_object() || !doc["platforms"].contains(platform))
    return fail("The update feed has no package for " + platform + ".");
  const auto& entry = doc["platforms"][platform];
  auto url = entry.is_object() ? optional_text(entry, "url") : std::nullopt;
  auto signature = entry.is_object() ? optional_text(entry, "signature") : std::nullopt;
  if (!url || url->rfind("https://", 0) != 0) return fail("The update feed's package address is not https.");
  if (!signature || signature->empty()) return fail("The update feed gives no signature for the package.");
  r.url = *url;
  r.signature = *signature;
  // The entry refers into doc, so the document is moved only after the address and signature have
  // been copied out.
  r.document = std::move(doc);
  return r;
}

}  // namespace movane::updater
