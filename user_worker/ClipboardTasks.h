#pragma once

#include <string>
#include <string_view>

#include "platform/base/Result.h"

// The clipboard of the user's display, done as the user (clipboard::WorkerClipboard asks for
// them; requests as platform/clipboard/ClipboardRequest.h encodes them).
namespace corvane::user_worker {

// "clipboard-read": the reply is the clipboard's text, at most clipboard::kTextMaxBytes.
Result<std::string> readClipboard(std::string_view request);
// "clipboard-own": takes the clipboard with the request's text, answers "owned", closes its
// output and serves the text until another client takes it, the display goes, or
// clipboard::kServeTime has passed.
Result<std::string> ownClipboard(std::string_view request);
// "clipboard-clear": empties the clipboard, whoever owns it.
Result<std::string> clearClipboard(std::string_view request);

}  // namespace corvane::user_worker
