#pragma once

// Qt's own messages (warnings about the environment, such as "QStandardPaths: XDG_RUNTIME_DIR not
// set" when root runs without a session) go to the agent's log instead of standard error, which
// on a real machine is the journal, where they would only bury the lines meant for a person.
// Fatal messages keep Qt's own handling, which ends the process.
//
// Thread-safety: install once on the main thread before the first Qt object; the handler runs on
// whatever thread Qt reports from.
namespace corvane::shell::qt {

void sendQtMessagesToTheLog();

}  // namespace corvane::shell::qt
