#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

#include "platform/base/Result.h"

// The CLIPBOARD selection of an X display, each call on a connection of its own that it closes
// before returning. These run in the user worker, as the display's user: the root agent never
// connects to a user's display for the clipboard (see Clipboard.h). Errors: domain
// clipboard::kErrorDomain, code an errno value (ENXIO no display, ETIMEDOUT no answer in time,
// EMSGSIZE a text above the limit, EBUSY the selection could not be taken).
namespace corvane::clipboard {

// The selection's text as UTF8_STRING (else STRING); "" when no one owns it. Stops and fails as
// soon as the text passes `maxBytes`, also while it arrives in pieces (INCR); waits at most
// `ownerAnswerTime` for the owner's answer.
Result<std::string> readSelection(const std::string& displayName, std::size_t maxBytes,
                                  std::chrono::milliseconds ownerAnswerTime);

// Empties the selection, whoever owns it.
Result<bool> clearSelection(const std::string& displayName);

// Takes the selection with `text`, calls `owned` once it holds it, then serves the text to every
// reader (as UTF8_STRING, STRING and TEXT, listed for TARGETS; in pieces above
// kIncrementalChunkBytes) until another client takes the selection, the server goes, or
// `serveTime` has passed. Returns true after serving; an error when the selection was not taken.
Result<bool> serveSelection(const std::string& displayName, const std::string& text,
                            const std::function<void()>& owned,
                            std::chrono::milliseconds serveTime);

}  // namespace corvane::clipboard
