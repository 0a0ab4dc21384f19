#pragma once

#include <functional>
#include <string>

#include "platform/screen/ScreenAccess.h"

// The runner's one native answer to the remote-support application: whether it may record the
// screen. The desktop shows other programs' window names only to a process allowed to see them,
// so every window on screen having a name means yes.
//
// Calls arrive over the engine's standard output as JSON lines {"id", "channel", "method"}; each
// gets one line back, {"id", "result"} or {"id", "error": "notImplemented"}.
namespace corvane::runner {

// True when the window list can be had and every window in it has a name (an empty list too).
bool screenRecordPermission(screen::ScreenAccess& screen);

// The reply line (without its line feed) to one call line. The permission answer is also handed
// to `print` as "true\n" or "false\n"; other calls print nothing. A line that is no JSON object
// gets the not-implemented answer with a null id.
std::string answerMethodCall(const std::string& line, screen::ScreenAccess& screen,
                             const std::function<void(const std::string&)>& print);

}  // namespace corvane::runner
