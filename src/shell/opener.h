#pragma once
// The page's opener calls, answered without the backend's dispatcher: an address for the
// system's handler, or an item shown in its folder. GIO only, no window.
#include <functional>
#include <string>

#include "platform/result.h"

namespace movane::shell {

using OpenerDone = std::function<void(Result<std::string>)>;

// Opens an http(s), mailto or tel address with the system's default handler.
Result<std::string> open_url(const std::string& url);

// Asks the session's file manager (org.freedesktop.FileManager1 ShowItems) to show the item
// selected in its folder; when no file manager answers, opens the folder with the system's
// handler. `path` must be absolute and exist. `done` runs later, on the calling thread's
// default main context.
void reveal_item_in_dir(const std::string& path, OpenerDone done);

// {url}: open_url; {op: "revealItemInDir", path}: reveal_item_in_dir.
void opener_call(const std::string& message, OpenerDone done);

}  // namespace movane::shell
